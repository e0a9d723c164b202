/*
 * Builds the help of zelvi-cli as data, titled sections made of prose, entries and verbatim lines,
 * and renders it as plain text. Command names, operands, summaries and options come from
 * commandTable() and optionTable(); the longer descriptions are written out here. generalHelp(),
 * commandHelp() and manualSections() arrange sections from the same builders, so a change to one
 * builder shows wherever it is used. helpText() passes a command's page through renderHelp(),
 * which lays out the blocks and calls wrap() for the running text.
 */
#include "help_text.h"

#include "cli_options.h"

#include "zelvipipe/text.h"

#include <map>

namespace zelvi::cli {

using zelvipipe::concat;
using Kind = HelpBlock::Kind;

namespace {

// Widths are counted in bytes, so text outside ASCII would wrap earlier than it needs to.
constexpr size_t kWidth = 100;
// A term takes two spaces before it and at least two after it, so one of up to 22 characters
// shares its line with the text.
constexpr size_t kOptionColumn = 26;
constexpr size_t kUsageColumn = 38;
// Nine-character names such as "listening" just fit: 2 + 9 + 2 = 13. A longer event name would
// push its text onto the next line.
constexpr size_t kEventColumn = 13;
// Just wide enough for a three-digit status: 2 + 3 + 2 = 7.
constexpr size_t kExitColumn = 7;
// Too narrow for any example command on purpose of layout: the command fills a line of its own and
// the explanation goes below it, indented by six.
constexpr size_t kExampleColumn = 6;

// `text` as lines of at most kWidth columns, the first starting at column `first` (which the
// caller has filled), the others indented to `indent`.
std::string wrap(std::string_view text, size_t first, size_t indent)
{
    std::string out;
    size_t column = first;
    // True while no word of `text` is on the current line, even if a term already is. The first
    // word therefore gets no extra space before it and is never moved down, however long it is.
    bool lineEmpty = true;
    for (size_t pos = 0; pos < text.size();) {
        // Only spaces separate words. A newline inside `text` would be copied as part of a word
        // without resetting the column, so text with fixed line breaks belongs in a Lines block.
        const size_t space = text.find(' ', pos);
        const std::string_view word = text.substr(pos, space == std::string_view::npos ? text.npos : space - pos);
        pos = space == std::string_view::npos ? text.size() : space + 1;
        // Neighbouring spaces yield empty words; dropping them reduces each run to one space and
        // removes leading and trailing ones.
        if (word.empty())
            continue;
        // The 1 is the space before the word. At column 95 a word of four letters ends at 100 and
        // stays, while one of five would reach 101 and moves down. A word wider than the room
        // after the indent is not split and sticks out.
        if (!lineEmpty && column + 1 + word.size() > kWidth) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out;
}

HelpBlock prose(std::string text)
{
    return { Kind::Prose, {}, std::move(text) };
}
// `column` is counted from the left edge of the page, not from the end of the term, so entries of
// one section line up whatever the length of their terms.
HelpBlock entry(std::string term, std::string text, size_t column = kOptionColumn)
{
    return { Kind::Entry, std::move(term), std::move(text), column };
}

std::string optionTerm(const CliOption& o)
{
    // The four spaces take the place of "-x, ", so long names line up with and without a short
    // one. shortName is a single char with no terminator, hence the view of explicit length 1.
    std::string term = o.shortName ? concat("-", std::string_view(&o.shortName, 1), ", ") : std::string("    ");
    term += o.name;
    if (!o.value.empty())
        term += concat(" ", o.value);
    return term;
}

// The options that `pick` chooses, in the table's order.
template <typename Pick> std::vector<HelpBlock> optionEntries(Pick pick)
{
    std::vector<HelpBlock> out;
    for (const auto& o : optionTable())
        if (pick(o))
            out.push_back(entry(optionTerm(o), std::string(o.help)));
    return out;
}

std::string commandWords(unsigned mask)
{
    std::vector<std::string_view> names;
    for (const auto& c : commandTable())
        if (mask & commandBit(c.id))
            names.push_back(c.name);
    std::string out;
    // The first name is tested first, so a lone name gets no "and". Three names give "a, b and c",
    // two give "a and b", and a mask that matches no command gives an empty string.
    for (size_t i = 0; i < names.size(); ++i)
        out += concat(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ", names[i]);
    return out;
}

std::string usageLine(const CommandEntry& c)
{
    // The space before the operands depends on there being any, so that a command without them
    // leaves no trailing space in the usage line.
    return concat("zelvi-cli ", c.name, " [options]", c.operands.empty() ? "" : " ", c.operands);
}

HelpSection usageSection()
{
    HelpSection s { "Usage", {} };
    for (const auto& c : commandTable())
        s.blocks.push_back(entry(usageLine(c), std::string(c.summary), kUsageColumn));
    // Help and version are added by hand after the loop over the table; manualSections() does the
    // same for its synopsis, so a change here is needed there too.
    s.blocks.push_back(
        entry("zelvi-cli help [COMMAND]", "this help, or the help of one command (also COMMAND --help)", kUsageColumn));
    s.blocks.push_back(entry("zelvi-cli --version", "the version (also -V)", kUsageColumn));
    return s;
}

bool runsNode(Command c)
{
    // Membership in kNodeCommands also decides how a command's options are split, so adding a
    // command to that mask gives its help a "Node options" section.
    return (kNodeCommands & commandBit(c)) != 0;
}

// Taken by every command that runs a node: listed once, after a command's own options.
bool nodeWide(const CliOption& o)
{
    // Comparing with the whole mask matters: an option that only some node commands take is not
    // node-wide, while one that other commands take as well still is.
    return (o.commands & kNodeCommands) == kNodeCommands;
}

// What the options of command `c` itself list: for a command that runs a node those that are not
// node-wide, for the doctor every option it takes.
bool ownOption(const CliOption& o, Command c)
{
    return (o.commands & commandBit(c)) != 0 && (!runsNode(c) || !nodeWide(o));
}

HelpBlock helpEntry()
{
    return entry("-h, --help", "the help of the command");
}

// The help of one command: its own options, then for a command that runs a node the node-wide ones.
std::vector<HelpSection> commandOptionSections(Command c)
{
    // This list and the node-wide one below do not overlap and together hold every option the
    // command takes: ownOption() leaves out just what nodeWide() accepts.
    HelpSection own { "Options", optionEntries([&](const CliOption& o) { return ownOption(o, c); }) };
    // Without a node there is nothing to split off, so all options and the help entry stand in a
    // single section.
    if (!runsNode(c)) {
        own.blocks.push_back(helpEntry());
        return { std::move(own) };
    }
    HelpSection node { "Node options",
        optionEntries([&](const CliOption& o) { return nodeWide(o) && (o.commands & commandBit(c)); }) };
    node.blocks.push_back(helpEntry());
    return { std::move(own), std::move(node) };
}

// Every option once, one section per set of commands it applies to: first the sets of some
// commands, then the node-wide ones. `nodeWideOnly` leaves out the first, which the manual lists
// with each command.
std::vector<HelpSection> optionSections(bool nodeWideOnly)
{
    // Used as an ordered set; the bool values carry nothing. false sorts before true, which puts
    // the sets of some commands first, and equal flags are ordered by the number of the mask, so a
    // mask that adds bits to another comes after it. Options with the same mask share a key and
    // thus a section.
    std::map<std::pair<bool, unsigned>, bool> sets;
    for (const auto& o : optionTable())
        if (!nodeWideOnly || nodeWide(o))
            sets[{ nodeWide(o), o.commands }] = true;
    std::vector<HelpSection> out;
    for (const auto& [set, unused] : sets) {
        const unsigned mask = set.second;
        // Only exact masks get the two special titles. An option shared by two commands, say send
        // and text, comes under "Options of send and text", with the names in the order of
        // commandTable().
        std::string title = mask == kAllCommands ? std::string("Options of every command")
            : mask == kNodeCommands              ? concat("Node options (", commandWords(mask), ")")
                                                 : concat("Options of ", commandWords(mask));
        // The mask is compared for equality, not tested for a common bit; otherwise an option of
        // two commands would also turn up in the section of any other set that shares one of them.
        HelpSection s { std::move(title),
            optionEntries([mask = mask](const CliOption& o) { return o.commands == mask; }), nodeWideOnly };
        // The help option applies everywhere, so it is listed here once. This section exists only
        // while some option in the table has exactly this mask; without one, the help entry would
        // be missing from the page.
        if (mask == kAllCommands)
            s.blocks.push_back(helpEntry());
        out.push_back(std::move(s));
    }
    return out;
}

// With no title the text stands without a heading at the top of the general help; the manual
// passes "Description".
HelpSection introSection(std::string title = {})
{
    return { std::move(title),
        { prose("zelvi-cli is a headless Zelvi node for a server, a Raspberry Pi or a terminal over SSH. It "
                "finds the other Zelvi nodes on the LAN by itself (beacons, then sweeps of the neighbouring "
                "addresses) and links to each of them over mutually authenticated TLS 1.3, speaking the same "
                "protocol as the desktop app.") } };
}

HelpSection outputSection()
{
    return { "Output",
        { prose("Results go to stdout: received files, texts and images (daemon), what was sent (send, text), "
                "the peer list (peers) and the findings (doctor). Progress, peer and listening events, notes, "
                "errors, and refused, failed or aborted incoming transfers go to stderr. With --json every event, "
                "result and error is one JSON object per line on stdout, \"event\" first; notes stay on stderr. "
                "On a terminal a progress bar on stderr (name, percentage, rate, time left) replaces the progress "
                "lines. --quiet leaves only results, refusals, failures and errors.") } };
}

HelpSection eventsSection(std::string title = "Events (one line each; with --json one object whose \"event\" is "
                                              "the name)")
{
    // Written by hand, not derived from the functions that build the events. A field added,
    // renamed or dropped there has to be changed here as well. The order of this table is the
    // order on the page.
    const std::pair<const char*, const char*> events[] = {
        { "listening", "port, id, alias, addresses: the node is up, and the addresses it listens on" },
        { "peer-up", "id, alias, ip, port, model, platform: a peer linked" },
        { "peer-down", "id, alias, ip, port, model, platform: a peer left" },
        { "progress", "direction (\"in\" or \"out\"), peer, name, bytes, total, done: a transfer moved on" },
        { "file", "from, fromId, name, path, size, mime: a file was received and stored" },
        { "text", "from, fromId, text: a clipboard text was received" },
        { "image", "from, fromId, bytes, path: a clipboard image was received and stored as PNG" },
        { "refused", "from, fromId, item (file, image or text), name, reason: an incoming item was refused" },
        { "failed", "from, fromId, item, name, reason, bytes: an incoming transfer failed; nothing was stored" },
        { "aborted",
            "from, fromId, item, name, reason, bytes: the sender, or the end of the link, stopped a "
            "transfer; its part file is removed. One cut off by a link that another replaced is reported "
            "only if the sender does not send it again there within 5 s" },
        { "sent", "files, of, bytes, to, toId, skipped: the result of send" },
        { "text-sent", "bytes, to, toId, acknowledged: the result of text" },
        { "peers", "peers (each with id, alias, ip, port, model, platform, rttMs): the result of peers" },
        { "finding", "severity, code, summary, facts, remedy: one finding of doctor" },
        { "doctor", "peersFound, peersLinked, problems, warnings: the result of doctor, after its findings" },
        { "error", "message, and usage (true for a usage error): why the command failed (--json only)" },
    };
    HelpSection s { std::move(title), {} };
    for (const auto& [name, what] : events)
        s.blocks.push_back(entry(name, what, kEventColumn));
    s.blocks.push_back(prose("\"from\" is always the sender's alias and \"fromId\" its NodeID; \"to\" and \"toId\" "
                             "likewise."));
    return s;
}

HelpSection environmentSection()
{
    return { "Environment",
        {
            entry("HOME", "the base of the default key directory and receive folder"),
            entry("XDG_DATA_HOME",
                "the key directory is $XDG_DATA_HOME/zelvi/cli-identity (default "
                "~/.local/share)"),
            entry("XDG_DOWNLOAD_DIR", "the default receive folder"),
            entry("XDG_CONFIG_HOME", "where user-dirs.dirs names the Downloads folder (default ~/.config)"),
            entry("TMPDIR", "where a temporary identity is made, as doctor always does (default /tmp)"),
            entry("ZELVI_DEBUG", "1 prints the peer link's diagnostics on stderr"),
        } };
}

HelpSection filesSection()
{
    // The entries use the default column 26. "RECEIVE-DIR/NAME" has 16 characters and keeps its
    // text beside it; the key's path and the part file's name are over 22, so their texts start on
    // the next line.
    return { "Files",
        {
            entry("~/.local/share/zelvi/cli-identity/node.ed25519",
                "the node key, which makes the NodeID; locked while a node uses the directory"),
            entry("RECEIVE-DIR/NAME",
                "a received file; a taken name is stored as \"NAME (1).EXT\" (a folder "
                "as \"DIR (1)\"), nothing is ever overwritten"),
            entry("RECEIVE-DIR/NAME.part.XXXXXXXX",
                "a file being received, moved into place once complete and verified; one left by a killed "
                "daemon is removed when a daemon next starts on the folder"),
            entry("RECEIVE-DIR/clipboard-HHMMSS.png", "a received clipboard image"),
        } };
}

HelpSection portsSection()
{
    // The port and the addresses are literals in the text, and doctorHelp() repeats the port, so a
    // change of either in the program does not reach the help by itself.
    return { "Ports",
        {
            entry("TCP 53319",
                "links between nodes (TLS 1.3); a daemon that finds it taken listens on a free "
                "port and says so on stderr"),
            entry("UDP 53319",
                "discovery beacons, to the subnet broadcast addresses, 255.255.255.255 and the "
                "multicast group 239.255.77.77"),
            prose("Discovery also probes TCP 53319 on the neighbouring addresses. A firewall must let both in; "
                  "with --no-discovery and --connect only TCP is used."),
        } };
}

HelpSection trustSection()
{
    return { "Trust",
        { prose("Every link is mutually authenticated TLS 1.3 between node keys: a NodeID cannot be forged, "
                "but any node can make a key. Without --allow a daemon therefore takes files, images and texts "
                "from every node on the LAN. On a network you do not control, give it --allow or --allow-file "
                "with the NodeIDs of your own devices (each prints its own in its \"listening\" event; "
                "\"zelvi-cli peers\" lists them). Names from peers never leave the receive folder and never "
                "overwrite a file.") } };
}

struct ExitStatus {
    const char* code;
    const char* text; // for the commands that run a node, and in the general help
    const char* doctor; // for the doctor; nullptr: it never ends with this status
};

// Printed in this order, so it is kept ascending. The codes are strings that repeat exit_codes.h;
// the last two are kExitSignalBase plus the signal number: 128 + 2 = 130 for SIGINT and 128 + 15 =
// 143 for SIGTERM.
constexpr ExitStatus kExitStatuses[] = {
    { "0", "success (daemon: stopped by Ctrl-C or SIGTERM; doctor: a peer was found and linked)",
        "a peer was found and linked" },
    { "1",
        "failure, with the reason on stderr: a path skipped or a file not delivered, a refusal, a --connect "
        "endpoint that could not be reached, a receive folder that cannot be used (doctor: no peer was linked)",
        "no peer was found and linked (the findings say why), or the diagnosis could not run (the reason on "
        "stderr)" },
    { "2", "usage error", "usage error" },
    { "3", "no peer (or no peer matching --to) found within --wait", nullptr },
    { "130", "send, text, peers or doctor interrupted by Ctrl-C (SIGINT)", "interrupted by Ctrl-C (SIGINT)" },
    { "143", "send, text, peers or doctor stopped by SIGTERM", "stopped by SIGTERM" },
};

HelpSection exitSection(std::optional<Command> only)
{
    // An empty optional compares unequal to any command, so the general help and the manual get
    // the wording for commands that run a node.
    const bool doctor = only == Command::Doctor;
    HelpSection s { "Exit status", {} };
    // Leaves status 3 out of the doctor's page. The same test keeps a null pointer from being
    // turned into a std::string, which is undefined behaviour.
    for (const auto& x : kExitStatuses)
        if (!doctor || x.doctor)
            s.blocks.push_back(entry(x.code, doctor ? x.doctor : x.text, kExitColumn));
    s.blocks.push_back(prose(doctor ? "Ctrl-C or SIGTERM ends the diagnosis early, without findings."
                                    : "Ctrl-C stops a node within a second: transfers are aborted and part files "
                                      "removed. A second Ctrl-C while it stops ends the process at once."));
    return s;
}

struct Example {
    Command command;
    const char* line;
    const char* what;
};

// Examples keep this order on the page. A command without a row here would still get the heading
// "Examples", with nothing below it.
constexpr Example kExamples[] = {
    { Command::Daemon, "zelvi-cli daemon -d ~/inbox", "receive into ~/inbox until Ctrl-C, printing what arrives" },
    { Command::Daemon, "zelvi-cli daemon -q --json --allow-file ~/.config/zelvi/allowed",
        "an unattended node: only your own devices may send, every event one JSON object" },
    { Command::Peers, "zelvi-cli peers -w 2", "list the nodes found within two seconds" },
    { Command::Send, "zelvi-cli send -t pi ~/photos notes.txt", "a folder and a file to the peer named pi" },
    { Command::Send, "zelvi-cli send -c 192.168.1.20:53319 report.pdf",
        "to one endpoint only, also where discovery does not reach (another subnet, a VPN)" },
    { Command::Text, "echo 'see you at 8' | zelvi-cli text -t pi -", "push a text to the clipboard of pi" },
    { Command::Doctor, "sudo zelvi-cli doctor -w 10",
        "why this device and the others do not find each other: listen for ten seconds, and as root also read the "
        "firewall's rules" },
    { Command::Doctor, "zelvi-cli doctor --json | jq -r 'select(.severity == \"problem\") | .code'",
        "the codes of the problems found, for a script" },
};

HelpSection examplesSection(std::optional<Command> only)
{
    HelpSection s { "Examples", {} };
    // An empty `only` lets every example through and is tested first, so the optional is not
    // dereferenced without a value.
    for (const auto& e : kExamples)
        if (!only || e.command == *only)
            s.blocks.push_back(entry(e.line, e.what, kExampleColumn));
    return s;
}

// What a one-shot command prints when it is done.
HelpSection resultSection(Command c)
{
    // There is no default label, so compilers that check switches over enums can point out a
    // command added without a case.
    switch (c) {
    case Command::Send:
        return { "Result",
            { prose("\"sent\" with the files delivered to every target, of how many, their bytes, the target and "
                    "what was skipped. Exit status 1 when anything was skipped or not delivered.") } };
    case Command::Text:
        return { "Result",
            { prose("\"text-sent\" with the bytes and the target, once the text was handed to the link of each "
                    "target. Texts are not acknowledged on the wire: a receiver that refuses one reports it on its "
                    "side only.") } };
    case Command::Peers:
        return { "Result",
            { prose("\"peers\" with the linked peers; \"no peers\" and exit status 3 when there are none.") } };
    case Command::Doctor:
        return { "Findings",
            { prose("One \"finding\" per thing looked at, most serious first: its severity (problem, warning, info, "
                    "ok), a stable code (\"udp-blocked-between-peers\", \"tcp-port-taken\"...), what was found, its "
                    "facts as key=value and, where something can be done, a fix. Then a \"doctor\" line counts the "
                    "peers found and linked, the problems and the warnings. With --json each finding is one object "
                    "(severity, code, summary, facts, remedy) and the last one the \"doctor\" object (peersFound, "
                    "peersLinked, problems, warnings). Everything the doctor prints is its result, on stdout.") } };
    // The daemon prints events until it is stopped and has no closing result. Its section comes
    // back empty: commandHelp() does not ask for it, and manualSections() finds no blocks to add.
    case Command::Daemon:
    case Command::None:
        break;
    }
    return {};
}

// The sections after the options, as the general help and the manual have them.
std::vector<HelpSection> referenceSections(std::string eventsTitle)
{
    // The two std::nullopt ask for the general exit statuses and for the examples of every
    // command. Only the title of the events varies between the general help and the manual.
    return { outputSection(), eventsSection(std::move(eventsTitle)), trustSection(), environmentSection(),
        filesSection(), portsSection(), exitSection(std::nullopt), examplesSection(std::nullopt) };
}

} // namespace

std::string daemonHelp()
{
    // Adjacent string literals are joined with nothing between them, so each piece has to end with
    // its own space. The breaks in the source mean nothing: renderHelp() wraps the whole as one
    // paragraph.
    return "Runs a node until Ctrl-C or SIGTERM and prints an event for everything that happens. Received files are "
           "stored in the receive folder (never overwriting: \"name (1).ext\"), keeping the sender's modification "
           "time and executable bit: a file sent with any execute bit is stored 0755, any other 0644 (less where the "
           "umask says so), and no other permission crosses the link. A received clipboard image is stored there as "
           "\"clipboard-HHMMSS.png\"; a received clipboard text is printed. Every refused, failed or aborted "
           "incoming transfer and every dropped text is reported. At start the daemon makes sure the receive folder "
           "exists and is writable (else it exits with status 1) and removes part files that killed transfers left "
           "in it.";
}

std::string sendHelp()
{
    // The rules for folders restate collectOutgoing() and have to follow it. That function uses
    // stat() on the given paths, which follows links, but lstat() on entries inside a folder,
    // where a link is neither a directory nor a regular file and is left out.
    return "Starts a node, waits for peers and sends the files and folders, then exits. The targets are picked once "
           "discovery has settled: no new peer for a second, within --wait. A folder is sent as the desktop app "
           "sends a dropped folder: recursively, names in lexical order, each file named with the folder's name as "
           "first component (\"photos/2024/a.jpg\"). Inside a folder, files whose name starts with \".\" and "
           "anything that is not a regular file (symbolic links, devices, pipes) are left out, folders whose name "
           "starts with \".\" are entered, and empty folders send nothing. A path given on the command line is sent "
           "whatever its name; a symbolic link given there is followed. What cannot be read is skipped and named. "
           "All files go to every target at once; a refusal or a lost link ends the batch for all. The last line "
           "says \"sent N of M files\" when anything was skipped or not delivered. A file's modification time goes "
           "with it, and so does its executable bit.";
}

std::string textHelp()
{
    // The size limit is spelled out as a number in the text, so it has to be edited by hand if the
    // limit changes.
    return "Starts a node, waits for peers and pushes TEXT to their clipboard, then exits. TEXT \"-\" reads standard "
           "input. White space around the text is removed; a blank text is a usage error, and a text above 262144 "
           "bytes is refused. The targets are picked as for send.";
}

std::string doctorHelp()
{
    // The closing sentence about node options fits only while Doctor stays outside kNodeCommands,
    // the mask by which commandOptionSections() gives it one plain list.
    return "Explains why this device and the other Zelvi devices on the LAN do or do not find each other. It lists "
           "the interfaces discovery uses and why each other one is left out; checks that UDP and TCP port 53319 can "
           "be bound, and names the process that holds them when not; reads the nftables rules for drops of port "
           "53319 (as root); listens for beacons for --wait seconds while sending a burst of its own; sweeps the "
           "neighbouring addresses; and sets up a link with every peer found, timing it. It runs beside a daemon of "
           "this device (sharing its discovery port) or without one, always with a temporary identity of its own, so "
           "that its links never replace the daemon's. It takes none of the node options.";
}

std::string peersHelp()
{
    return "Starts a node, discovers peers for --wait seconds (or until --min-peers are linked, when given), lists "
           "them and exits: one line per peer with alias, NodeID, address and round-trip time, or with --json one "
           "\"peers\" object holding the list.";
}

HelpPage generalHelp()
{
    HelpPage page { introSection(), usageSection() };
    // The loop keeps the returned vector alive until it ends, so its sections can be moved out
    // instead of copied.
    for (auto& s : optionSections(false))
        page.push_back(std::move(s));
    // The same words as the default title of eventsSection(), which the daemon's help uses; change
    // both together. The default does not apply here because referenceSections() always passes a
    // title on.
    for (auto& s : referenceSections("Events (one line each; with --json one object whose \"event\" is the name)"))
        page.push_back(std::move(s));
    return page;
}

HelpPage commandHelp(Command c)
{
    // Handled before entryOf(), since the general help needs no row of the command table.
    if (c == Command::None)
        return generalHelp();
    const CommandEntry& e = entryOf(c);
    // The usage line is a Lines block because wrap() would drop its two leading spaces. The
    // description follows in a section without a title, which renderHelp() prints with no heading.
    HelpPage page { { "Usage", { { Kind::Lines, {}, concat("  ", usageLine(e)) } } }, { {}, { prose(e.help()) } } };
    for (auto& s : commandOptionSections(c))
        page.push_back(std::move(s));
    // The daemon's output is a stream of events and it takes items from peers, so its page
    // explains both where the other commands describe their one result.
    if (c == Command::Daemon) {
        page.push_back(eventsSection());
        page.push_back(trustSection());
    } else {
        page.push_back(resultSection(c));
    }
    page.push_back(exitSection(c));
    page.push_back(examplesSection(c));
    return page;
}

HelpPage manualSections()
{
    // One usage line per command, joined by newlines into a single Lines block, so each stays on
    // its own line. The last line added below has no newline at its end, as the renderer supplies
    // it.
    std::string synopsis;
    for (const auto& c : commandTable())
        synopsis += concat(usageLine(c), "\n");
    synopsis += "zelvi-cli help [COMMAND]\nzelvi-cli --version";
    // "Commands" has a title and no blocks: it is the heading for the per-command sections
    // appended by the loop.
    HelpPage page { { "Synopsis", { { Kind::Lines, {}, synopsis } } }, introSection("Description"),
        { "Commands", {} } };
    for (const auto& c : commandTable()) {
        // The last member is true for the sections that belong under the bare headings "Commands"
        // and "Options". renderHelp() does not read it.
        HelpSection s { usageLine(c), { prose(c.help()) }, true };
        // Node-wide options are left out here for commands that run a node, as they follow once
        // under "Options". A command that runs none gets all of its options.
        for (auto& o : optionEntries([&](const CliOption& o) { return ownOption(o, c.id); }))
            s.blocks.push_back(std::move(o));
        // Only the blocks are taken, so the result follows the options without a heading of its
        // own. Binding the loop to a member of the returned section keeps that whole temporary
        // alive until the loop ends.
        for (auto& b : resultSection(c.id).blocks)
            s.blocks.push_back(std::move(b));
        page.push_back(std::move(s));
    }
    page.push_back({ "Options", {} });
    // Passing true skips the options of single commands and smaller groups, which the loop above
    // has already listed with each command.
    for (auto& s : optionSections(true))
        page.push_back(std::move(s));
    for (auto& s : referenceSections("Events"))
        page.push_back(std::move(s));
    return page;
}

std::string renderHelp(const HelpPage& page)
{
    std::string out;
    for (const auto& s : page) {
        // Puts a blank line between sections but none before the first, since `out` is still empty
        // then.
        if (!out.empty())
            out += "\n";
        if (!s.title.empty())
            out += s.title + ":\n";
        for (const auto& b : s.blocks) {
            switch (b.kind) {
            case Kind::Prose:
                out += wrap(b.text, 0, 0) + "\n";
                break;
            case Kind::Lines:
                // Copied as it stands: line breaks and indents survive, and a line wider than
                // kWidth is not wrapped.
                out += b.text + "\n";
                break;
            case Kind::Entry: {
                std::string line = concat("  ", b.term);
                // "  refused" is 9 long and 9 + 2 fits in column 13, so the text follows on the
                // same line. An option term of 23 characters makes 25, and 25 + 2 exceeds 26, so
                // its text starts on a new line, indented to column 26.
                if (line.size() + 2 > b.column) {
                    line += '\n';
                    line.append(b.column, ' ');
                } else {
                    // The subtraction cannot wrap around, because this branch has line.size() + 2
                    // <= b.column; at least two spaces are added. For "refused" it is 13 - 9 = 4.
                    line.append(b.column - line.size(), ' ');
                }
                // Both branches leave the line at b.column, so the first row of text starts there
                // and the following rows are indented to match.
                out += line + wrap(b.text, b.column, b.column) + "\n";
                break;
            }
            }
        }
    }
    return out;
}

std::string helpText(Command c)
{
    return renderHelp(commandHelp(c));
}

std::string usageHint()
{
    return "Try 'zelvi-cli --help' for more information.\n";
}

} // namespace zelvi::cli
