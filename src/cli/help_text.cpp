#include "help_text.h"

namespace zelvi::cli {

namespace {

constexpr const char* kCommon = R"(Node options:
  --alias NAME           display name peers see (default: the host name without ".local";
                         "Linux" when it is empty or "localhost")
  --identity-dir DIR     node key directory (default: $XDG_DATA_HOME/zelvi/cli-identity, else
                         ~/.local/share/zelvi/cli-identity: never the desktop app's NodeID).
                         When a daemon holds it, send, text and peers use a temporary identity.
  --listen HOST:PORT     listening address (default: all addresses, port 53319, or a free port
                         when 53319 is taken); HOST may be empty (":0") and PORT 0 (any free port)
  --connect HOST:PORT    an endpoint to dial, repeatable; redialled while it is not linked
  --no-discovery         no beacons and no sweeps: only --connect endpoints and incoming links
  --json                 one JSON object per line on stdout for every event and result
)";

constexpr const char* kWaitOptions = R"(  --wait SECONDS         how long to wait for the first peer (default 10; decimals allowed)
  --min-peers N          wait until at least N peers are linked (default 1)
)";

constexpr const char* kEvents = R"(Events (one line each; with --json one object with "event" set to the name):
  listening   port, id, alias, addresses       the node is up
  peer-up     id, alias, ip, port              a peer linked
  peer-down   id, alias, ip, port              a peer left
  progress    direction, name, bytes, total    a transfer moved on ("in" or "out")
  file        from, fromAlias, name, path, size, mime   a file was received and stored
  text        from, fromAlias, text            a clipboard text was received
  image       from, fromAlias, bytes, path     a clipboard image was received, stored as PNG
  error       message                          (--json only) why the command failed
On a terminal a progress bar on stderr (name, percentage, rate, time left) replaces the
progress lines; in a pipe or with --json there is no bar.
)";

constexpr const char* kExit = R"(Exit status:
  0  success (daemon: stopped by Ctrl-C or SIGTERM)
  1  failure; the reason is on stderr
  2  usage error
  3  no peer (or no peer matching --to) within --wait
  130, 143  send, text or peers interrupted by Ctrl-C (SIGINT) or SIGTERM
Ctrl-C stops the node cleanly within a second: transfers are aborted and part files removed.
)";

std::string general()
{
    return std::string(R"(zelvi-cli: a headless Zelvi node. It finds the other Zelvi nodes on the LAN by itself and
links to each of them over mutually authenticated TLS 1.3, like the desktop app.

Usage:
  zelvi-cli daemon [options]          run a node until interrupted, printing events
  zelvi-cli send [options] PATH...    start a node, wait for a peer, send files and folders, exit
  zelvi-cli text [options] TEXT       start a node, wait for a peer, push a clipboard text, exit
  zelvi-cli peers [options]           start a node, discover for --wait seconds, list the peers, exit
  zelvi-cli doctor [--wait S] [--json]  explain why devices do or do not find each other
  zelvi-cli help [COMMAND]            this help, or the help of one command
  zelvi-cli --version

)") + kCommon
        + R"(Daemon options:
  --receive-dir DIR      where received files go (default: the user's Downloads folder)
  --no-accept            refuse incoming files and clipboard items
send, text and peers options:
  --to NAME|ID           send/text: the peer with this alias, or whose NodeID starts with these
                         hex digits (default: the only peer, else all peers)
)" + kWaitOptions + "\n" + kEvents + "\n" + kExit;
}

} // namespace

std::string helpText(Command c)
{
    switch (c) {
    case Command::None:
        return general();
    case Command::Daemon:
        return std::string(R"(Usage: zelvi-cli daemon [options]

Runs a node until Ctrl-C or SIGTERM and prints an event for everything that happens. Received
files are stored in the receive folder (never overwriting: "name (1).ext"); a received clipboard
image is stored there as "clipboard-HHMMSS.png"; a received clipboard text is printed.

Options:
  --receive-dir DIR      where received files go (default: $XDG_DOWNLOAD_DIR, else the Downloads
                         folder of ~/.config/user-dirs.dirs, else ~/Downloads)
  --no-accept            refuse incoming files and clipboard items
)") + kCommon
            + "\n" + kEvents + "\n" + kExit;
    case Command::Send:
        return std::string(R"(Usage: zelvi-cli send [options] PATH...

Starts a node, waits for a peer and sends the files and folders, then exits. A folder is sent as
the desktop app sends a dropped folder: recursively, names in lexical order, each file named with
the folder's name as first component ("photos/2024/a.jpg"). Inside a folder, files whose name
starts with "." and anything that is not a regular file (symbolic links, devices, pipes) are
skipped, folders whose name starts with "." are entered, and empty folders send nothing. A path
given on the command line is sent whatever its name; a symbolic link given there is followed.
All files go to each target peer in turn; the first failure ends the batch. On a terminal a
progress bar on stderr shows the batch's name, percentage, rate and time left.

Options:
  --to NAME|ID           the peer with this alias, or whose NodeID starts with these hex digits
                         (default: the only peer, else all peers)
)") + kWaitOptions
            + kCommon + "\nResult: \"sent\" with files, bytes and the target.\n\n" + kExit;
    case Command::Text:
        return std::string(R"(Usage: zelvi-cli text [options] TEXT

Starts a node, waits for a peer and pushes TEXT to its clipboard, then exits. TEXT "-" reads
standard input. White space around the text is removed; a blank text is a usage error, and a
text above 262144 bytes is refused.

Options:
  --to NAME|ID           the peer with this alias, or whose NodeID starts with these hex digits
                         (default: the only peer, else all peers)
)") + kWaitOptions
            + kCommon + "\nResult: \"text-sent\" with the number of bytes and the target.\n\n" + kExit;
    case Command::Peers:
        return std::string(R"(Usage: zelvi-cli peers [options]

Starts a node, discovers peers for --wait seconds (or until --min-peers are linked, when given),
lists them and exits: one line per peer with alias, NodeID, address and round-trip time, or
with --json one "peers" object holding the list.

Options:
)") + kWaitOptions
            + kCommon + "\n" + kExit;
    case Command::Doctor:
        return R"(Usage: zelvi-cli doctor [--wait SECONDS] [--json]

Explains why this device and the other Zelvi devices on the LAN do or do not find each other. It
lists the interfaces discovery uses and why each other one is left out; checks that UDP and TCP
port 53319 can be bound, and names the process that holds them when not; reads the nftables
rules for drops of port 53319 (as root); listens for beacons while sending a burst of its own;
sweeps the neighbouring addresses; and sets up a link with every peer found, timing it. It runs
beside a daemon of this device (sharing its discovery port) or without one, always with a
temporary identity of its own.

Findings come most serious first, one each: the severity (problem, warning, info, ok), a stable
code, what was found, its facts as key=value and, where something can be done, a fix.

Options:
  --wait SECONDS         how long to listen for beacons (default 5; decimals allowed)
  --json                 one "finding" object per line (severity, code, summary, facts, remedy),
                         then a "doctor" object with peersFound, peersLinked, problems, warnings

Exit status:
  0  a peer was found and linked
  1  no peer was linked; the findings say why
  2  usage error
  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM
)";
    }
    return general();
}

std::string usageHint() { return "Try 'zelvi-cli --help' for more information.\n"; }

} // namespace zelvi::cli
