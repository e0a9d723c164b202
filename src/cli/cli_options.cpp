#include "cli_options.h"

#include "zelvipipe/text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace zelvi::cli {

using zelvipipe::concat;
using zelvipipe::fail;
using zelvipipe::Result;

namespace {

constexpr unsigned kDaemon = commandBit(Command::Daemon);
constexpr unsigned kSend = commandBit(Command::Send);
constexpr unsigned kText = commandBit(Command::Text);
constexpr unsigned kPeers = commandBit(Command::Peers);
constexpr unsigned kDoctor = commandBit(Command::Doctor);
constexpr unsigned kOneShot = kSend | kText | kPeers;

constexpr std::array kOptions {
    CliOption { "--alias", 'a', "NAME", kNodeCommands,
        "display name peers see (default: the host name without \".local\"; \"Linux\" when it is empty or "
        "\"localhost\")" },
    CliOption { "--identity-dir", 0, "DIR", kNodeCommands,
        "node key directory (default: $XDG_DATA_HOME/zelvi/cli-identity, else "
        "~/.local/share/zelvi/cli-identity: never the desktop app's NodeID). When a daemon holds it, send, "
        "text and peers use a temporary identity." },
    CliOption { "--receive-dir", 'd', "DIR", kDaemon,
        "where received files go (default: $XDG_DOWNLOAD_DIR, else the Downloads folder of "
        "~/.config/user-dirs.dirs, else ~/Downloads); made when missing, and it must be writable" },
    CliOption { "--no-accept", 0, "", kDaemon, "refuse incoming files, clipboard images and clipboard texts" },
    CliOption { "--allow", 0, "ID[,ID...]", kDaemon,
        "accept files, images and texts only from these NodeIDs (32 hex digits each; repeatable); every "
        "other peer is refused with \"sender not on the receiver's allow list\"" },
    CliOption { "--allow-file", 0, "FILE", kDaemon,
        "as --allow, the NodeIDs read from FILE at start: one per line, \"#\" starts a comment" },
    CliOption { "--to", 't', "NAME|ID", kSend | kText,
        "the peer with this alias, or whose NodeID starts with these hex digits (default: the only peer, "
        "else all peers); a name that fits several peers is refused" },
    CliOption { "--wait", 'w', "SECONDS", kOneShot,
        "how long to wait for peers (default 10; decimals allowed). send and text pick their targets once "
        "no new peer has turned up for a second, or when the time is up." },
    CliOption { "--wait", 'w', "SECONDS", kDoctor,
        "how long to listen for beacons while sending its own (default 5; decimals allowed)" },
    CliOption { "--min-peers", 0, "N", kOneShot, "wait until at least N peers are linked (default 1)" },
    CliOption { "--listen", 'l', "HOST:PORT", kNodeCommands,
        "listening address (default: all addresses, port 53319, or a free port when 53319 is taken); HOST "
        "may be empty (\":0\") and PORT 0 (any free port)" },
    CliOption { "--connect", 'c', "HOST:PORT", kNodeCommands,
        "an endpoint to dial, repeatable; redialled while it is not linked. send and text then deliver only "
        "to the peers at these endpoints, and fail when none of them can be reached." },
    CliOption { "--no-discovery", 0, "", kNodeCommands,
        "no beacons and no sweeps: only --connect endpoints and incoming links" },
    CliOption { "--json", 0, "", kAllCommands,
        "one JSON object per line on stdout for every event, result and error, usage errors included" },
    CliOption { "--quiet", 'q', "", kNodeCommands,
        "no progress, peer or listening events and no notes: only results, refusals and errors" },
};

Result<std::chrono::milliseconds> parseSeconds(std::string_view text)
{
    double v = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < 0 || v > 1e6)
        return fail(concat("--wait wants a number of seconds from 0 to 1000000, not '", text, "'"));
    return std::chrono::milliseconds(static_cast<long long>(std::llround(v * 1000)));
}

Result<int> parseCount(std::string_view text)
{
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 1 || v > 1000)
        return fail(concat("--min-peers wants a whole number from 1 to 1000, not '", text, "'"));
    return v;
}

zelvipipe::Status addAllowed(CliOptions& o, std::string_view list)
{
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        const std::string_view word = zelvipipe::trimSpace(list.substr(start, comma - start));
        auto id = zelvipipe::NodeID::fromHex(word);
        if (!id || id->IsZero())
            return fail(concat("--allow wants NodeIDs of 32 hex digits, not '", word, "'"));
        o.allow.push_back(*id);
        if (comma == std::string_view::npos)
            return {};
        start = comma + 1;
    }
}

zelvipipe::Status apply(CliOptions& o, std::string_view name, const std::string& value)
{
    if (name == "--alias") {
        if (zelvipipe::trimSpace(value).empty())
            return fail(std::string("--alias wants a name that is not blank"));
        o.alias = value;
    } else if (name == "--identity-dir" || name == "--receive-dir" || name == "--allow-file") {
        if (value.empty())
            return fail(concat(name, name == "--allow-file" ? " wants a file" : " wants a directory"));
        (name == "--identity-dir" ? o.identityDir : name == "--receive-dir" ? o.receiveDir : o.allowFile) = value;
    } else if (name == "--listen") {
        auto e = parseEndpoint(value, { .allowEmptyHost = true, .allowPortZero = true });
        if (!e)
            return fail(concat("--listen ", e.error().message()));
        o.listen = *e;
    } else if (name == "--connect") {
        auto e = parseEndpoint(value, {});
        if (!e)
            return fail(concat("--connect ", e.error().message()));
        o.connect.push_back(*e);
    } else if (name == "--no-discovery") {
        o.noDiscovery = true;
    } else if (name == "--to") {
        if (zelvipipe::trimSpace(value).empty())
            return fail(std::string("--to wants a peer name or NodeID prefix"));
        o.to = value;
    } else if (name == "--wait") {
        auto w = parseSeconds(value);
        if (!w)
            return fail(w.error());
        o.wait = *w;
    } else if (name == "--min-peers") {
        auto n = parseCount(value);
        if (!n)
            return fail(n.error());
        o.minPeers = *n;
    } else if (name == "--no-accept") {
        o.noAccept = true;
    } else if (name == "--allow") {
        return addAllowed(o, value);
    } else if (name == "--json") {
        o.json = true;
    } else if (name == "--quiet") {
        o.quiet = true;
    }
    return {};
}

// The entry that `matches` and applies to `command`; failing that any entry that matches, for the
// error saying it does not apply.
template <typename Match> const CliOption* findOption(Command command, Match matches)
{
    const CliOption* other = nullptr;
    for (const auto& s : kOptions) {
        if (!matches(s))
            continue;
        if (s.commands & commandBit(command))
            return &s;
        other = other ? other : &s;
    }
    return other;
}

bool isHelp(std::string_view a)
{
    return a == "--help" || a == "-h";
}
bool isVersion(std::string_view a)
{
    return a == "--version" || a == "-V";
}

// Takes one option (long, or a bundle of short ones such as "-qt pi") at args[i]; i ends on the
// last argument it used.
zelvipipe::Status takeOption(CliOptions& o, const std::vector<std::string>& args, size_t& i)
{
    const std::string& a = args[i];
    auto use = [&](const CliOption& option, std::optional<std::string> attached) -> zelvipipe::Status {
        if ((option.commands & commandBit(o.command)) == 0)
            return fail(concat(option.name, " does not apply to ", commandName(o.command)));
        std::string value;
        if (!option.value.empty()) {
            if (attached)
                value = std::move(*attached);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return fail(concat(option.name, " wants a value"));
        } else if (attached) {
            return fail(concat(option.name, " takes no value"));
        }
        return apply(o, option.name, value);
    };

    if (a.starts_with("--")) {
        std::string_view name = a;
        std::optional<std::string> inlineValue;
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            inlineValue = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        const CliOption* option = findOption(o.command, [&](const CliOption& s) { return s.name == name; });
        if (!option)
            return fail(concat("unknown option '", name, "'"));
        return use(*option, std::move(inlineValue));
    }
    for (size_t k = 1; k < a.size(); ++k) {
        const CliOption* option = findOption(o.command, [&](const CliOption& s) { return s.shortName == a[k]; });
        if (!option)
            return fail(concat("unknown option '-", std::string_view(&a[k], 1), "'"));
        if (!option->value.empty())
            return use(*option, k + 1 < a.size() ? std::optional(a.substr(k + 1)) : std::nullopt);
        if (auto st = use(*option, std::nullopt); !st)
            return st;
    }
    return {};
}

} // namespace

std::span<const CliOption> optionTable()
{
    return kOptions;
}

Result<CliOptions> parseArgs(const std::vector<std::string>& args)
{
    CliOptions o;
    size_t i = 0;
    if (args.empty())
        return fail(std::string("no command given"));

    // The command word, or one of the options that need none.
    const std::string& first = args[0];
    if (isHelp(first)) {
        o.help = true;
        return o;
    }
    if (isVersion(first)) {
        o.version = true;
        return o;
    }
    if (first == "help") {
        o.help = true;
        if (args.size() > 1) {
            const CommandEntry* c = findCommand(args[1]);
            if (!c)
                return fail(concat("unknown command '", args[1], "'"));
            o.command = c->id;
        }
        return o;
    }
    const CommandEntry* cmd = findCommand(first);
    if (!cmd)
        return fail(first.starts_with("-") ? concat("the command comes first, before '", first, "'")
                                           : concat("unknown command '", first, "'"));
    o.command = cmd->id;
    if (o.command == Command::Doctor)
        o.wait = kDefaultDoctorWait;
    ++i;

    // --help anywhere before "--" wins over everything else.
    for (size_t j = i; j < args.size() && args[j] != "--"; ++j)
        if (isHelp(args[j])) {
            o.help = true;
            return o;
        }

    bool optionsEnded = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a == "-" || !a.starts_with("-")) {
            o.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (auto st = takeOption(o, args, i); !st)
            return fail(st.error());
    }

    switch (o.command) {
    case Command::Daemon:
    case Command::Peers:
    case Command::Doctor:
        if (!o.operands.empty())
            return fail(concat(commandName(o.command), " takes no operands, but got '", o.operands[0], "'"));
        break;
    case Command::Send:
        if (o.operands.empty())
            return fail(std::string("send wants at least one PATH"));
        break;
    case Command::Text:
        if (o.operands.size() != 1)
            return fail(concat("text wants exactly one TEXT (quote it, or pass - to read standard input), got ",
                static_cast<int>(o.operands.size())));
        break;
    case Command::None:
        break;
    }
    return o;
}

bool wantsJson(const std::vector<std::string>& args)
{
    for (const auto& a : args) {
        if (a == "--")
            return false;
        if (a == "--json")
            return true;
    }
    return false;
}

Result<std::vector<zelvipipe::NodeID>> parseAllowList(std::string_view text)
{
    std::vector<zelvipipe::NodeID> ids;
    int lineNo = 0;
    for (size_t start = 0; start <= text.size();) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        start = nl + 1;
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = zelvipipe::trimSpace(line);
        if (line.empty())
            continue;
        auto id = zelvipipe::NodeID::fromHex(line);
        if (!id || id->IsZero())
            return fail(concat("line ", lineNo, ": '", line, "' is not a NodeID (32 hex digits)"));
        ids.push_back(*id);
    }
    return ids;
}

} // namespace zelvi::cli
