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

enum CommandBit : unsigned {
    kDaemon = 1u << 0,
    kSend = 1u << 1,
    kText = 1u << 2,
    kPeers = 1u << 3,
    kDoctor = 1u << 4,
    kAll = kDaemon | kSend | kText | kPeers,
    kOneShot = kSend | kText | kPeers,
};

unsigned bitOf(Command c)
{
    switch (c) {
    case Command::Daemon:
        return kDaemon;
    case Command::Send:
        return kSend;
    case Command::Text:
        return kText;
    case Command::Peers:
        return kPeers;
    case Command::Doctor:
        return kDoctor;
    case Command::None:
        break;
    }
    return 0;
}

struct OptionSpec {
    std::string_view name;
    bool takesValue;
    unsigned commands;
};

constexpr std::array kOptions {
    OptionSpec { "--alias", true, kAll },
    OptionSpec { "--identity-dir", true, kAll },
    OptionSpec { "--receive-dir", true, kDaemon },
    OptionSpec { "--listen", true, kAll },
    OptionSpec { "--connect", true, kAll },
    OptionSpec { "--no-discovery", false, kAll },
    OptionSpec { "--to", true, kSend | kText },
    OptionSpec { "--wait", true, kOneShot | kDoctor },
    OptionSpec { "--min-peers", true, kOneShot },
    OptionSpec { "--no-accept", false, kDaemon },
    OptionSpec { "--json", false, kAll | kDoctor },
};

std::optional<Command> commandOf(std::string_view word)
{
    if (word == "daemon")
        return Command::Daemon;
    if (word == "send")
        return Command::Send;
    if (word == "text")
        return Command::Text;
    if (word == "peers")
        return Command::Peers;
    if (word == "doctor")
        return Command::Doctor;
    return std::nullopt;
}

Result<std::chrono::milliseconds> parseSeconds(std::string_view text)
{
    double v = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < 0
        || v > 1e6)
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

zelvipipe::Status apply(CliOptions& o, std::string_view name, const std::string& value)
{
    if (name == "--alias") {
        if (zelvipipe::trimSpace(value).empty())
            return fail(std::string("--alias wants a name that is not blank"));
        o.alias = value;
    } else if (name == "--identity-dir" || name == "--receive-dir") {
        if (value.empty())
            return fail(concat(name, " wants a directory"));
        (name == "--identity-dir" ? o.identityDir : o.receiveDir) = value;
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
    } else if (name == "--json") {
        o.json = true;
    }
    return {};
}

} // namespace

std::string_view commandName(Command c)
{
    switch (c) {
    case Command::Daemon:
        return "daemon";
    case Command::Send:
        return "send";
    case Command::Text:
        return "text";
    case Command::Peers:
        return "peers";
    case Command::Doctor:
        return "doctor";
    case Command::None:
        break;
    }
    return "";
}

Result<CliOptions> parseArgs(const std::vector<std::string>& args)
{
    CliOptions o;
    size_t i = 0;
    if (args.empty())
        return fail(std::string("no command given"));

    // The command word, or one of the options that need none.
    const std::string& first = args[0];
    if (first == "--help" || first == "-h") {
        o.help = true;
        return o;
    }
    if (first == "--version") {
        o.version = true;
        return o;
    }
    if (first == "help") {
        o.help = true;
        if (args.size() > 1) {
            auto c = commandOf(args[1]);
            if (!c)
                return fail(concat("unknown command '", args[1], "'"));
            o.command = *c;
        }
        return o;
    }
    auto cmd = commandOf(first);
    if (!cmd)
        return fail(first.starts_with("-") ? concat("the command comes first, before '", first, "'")
                                           : concat("unknown command '", first, "'"));
    o.command = *cmd;
    ++i;

    // --help anywhere before "--" wins over everything else.
    for (size_t j = i; j < args.size() && args[j] != "--"; ++j)
        if (args[j] == "--help" || args[j] == "-h") {
            o.help = true;
            return o;
        }

    bool optionsEnded = false;
    bool waitGiven = false;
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
        std::string_view name = a;
        std::optional<std::string> inlineValue;
        if (auto eq = name.find('='); eq != std::string_view::npos && name.starts_with("--")) {
            inlineValue = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        const OptionSpec* known = nullptr;
        for (const auto& s : kOptions)
            if (s.name == name)
                known = &s;
        if (!known)
            return fail(concat("unknown option '", name, "'"));
        if ((known->commands & bitOf(o.command)) == 0)
            return fail(concat(name, " does not apply to ", commandName(o.command)));
        std::string value;
        if (known->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return fail(concat(name, " wants a value"));
            }
        } else if (inlineValue) {
            return fail(concat(name, " takes no value"));
        }
        if (auto st = apply(o, name, value); !st)
            return fail(st.error());
        waitGiven = waitGiven || name == "--wait";
    }

    switch (o.command) {
    case Command::Doctor:
        if (!waitGiven)
            o.wait = kDefaultDoctorWait;
        [[fallthrough]];
    case Command::Daemon:
    case Command::Peers:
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

} // namespace zelvi::cli
