// The command line: what each command accepts, what it refuses as a usage error, and defaults.
#include "cli_options.h"

#include "zelvipipe/text.h"

#include <gtest/gtest.h>

using namespace zelvi::cli;
using namespace std::chrono_literals;

namespace {

// Copies each C string into a std::string, so an argument may point into a temporary that lasts
// only until the end of the calling statement.
std::vector<std::string> words(std::initializer_list<const char*> w) { return { w.begin(), w.end() }; }

} // namespace

TEST(CliOptions, ParsesEveryOptionOfItsCommand)
{
    // Mixes both ways to give a value, as the next word and after "=", and repeats --connect,
    // which collects endpoints in the order given instead of replacing the first.
    auto o = parseArgs(words({ "send", "--alias", "Pi 4", "--identity-dir=/k", "--listen", ":0", "--connect",
                               "10.0.0.2:53319", "--connect=[fe80::1]:4000", "--no-discovery", "--to", "abc",
                               "--wait", "2.5", "--min-peers", "2", "--json", "a.txt", "dir/", "--", "--odd" }));
    ASSERT_TRUE(o) << o.error().message();
    EXPECT_EQ(o->command, Command::Send);
    EXPECT_EQ(o->alias, "Pi 4");
    EXPECT_EQ(o->identityDir, "/k");
    ASSERT_TRUE(o->listen);
    // ":0" parses to an empty host and port 0. Only --listen takes these; the usage errors below
    // show --connect refusing both.
    EXPECT_EQ(*o->listen, (Endpoint { "", 0 }));
    ASSERT_EQ(o->connect.size(), 2u);
    EXPECT_EQ(o->connect[0], (Endpoint { "10.0.0.2", 53319 }));
    // The brackets only separate the IPv6 address from the port and are not kept in the host.
    EXPECT_EQ(o->connect[1], (Endpoint { "fe80::1", 4000 }));
    EXPECT_TRUE(o->noDiscovery);
    EXPECT_EQ(o->to, "abc");
    // Fractions of a second survive: 2.5 becomes 2500 ms.
    EXPECT_EQ(o->wait, 2500ms);
    EXPECT_EQ(o->minPeers, 2);
    EXPECT_TRUE(o->json);
    // The "--" itself is dropped, and the word after it is an operand although it starts with
    // dashes. Operands keep their order.
    EXPECT_EQ(o->operands, words({ "a.txt", "dir/", "--odd" }));

    // A second command line is needed because --receive-dir does not apply to send.
    auto d = parseArgs(words({ "daemon", "--receive-dir", "/rx", "--no-accept" }));
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->receiveDir, "/rx");
    EXPECT_TRUE(d->noAccept);
    EXPECT_FALSE(d->json);
}

TEST(CliOptions, ShortOptionsAloneBundledAndWithAttachedValues)
{
    auto o = parseArgs(words({ "send", "-t", "pi", "-qw2.5", "-c10.0.0.2:53319", "-a", "Pi 4", "-l", ":0", "f" }));
    ASSERT_TRUE(o) << o.error().message();
    EXPECT_EQ(o->to, "pi");
    EXPECT_TRUE(o->quiet);
    EXPECT_EQ(o->wait, 2500ms);
    ASSERT_EQ(o->connect.size(), 1u);
    EXPECT_EQ(o->connect[0], (Endpoint { "10.0.0.2", 53319 }));
    EXPECT_EQ(o->alias, "Pi 4");
    // Comparing the optional directly is enough: an empty one equals no Endpoint, so the check
    // fails without a dereference.
    EXPECT_EQ(o->listen, (Endpoint { "", 0 }));
    EXPECT_EQ(o->operands, words({ "f" }));

    // One ID in lower case and one in upper case: both are accepted, and Hex() gives lower case
    // for either, hence the asciiLower on the second expectation.
    const std::string a = "00112233445566778899aabbccddeeff", b = "FFEEDDCCBBAA99887766554433221100";
    auto d = parseArgs(words({ "daemon", "-d", "/rx", "--allow", (a + "," + b).c_str(), "--allow-file", "/etc/ids",
                               "--quiet" }));
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->receiveDir, "/rx");
    ASSERT_EQ(d->allow.size(), 2u);
    EXPECT_EQ(d->allow[0].Hex(), a);
    EXPECT_EQ(d->allow[1].Hex(), zelvipipe::asciiLower(b));
    EXPECT_EQ(d->allowFile, "/etc/ids");
    EXPECT_TRUE(d->quiet);
}

TEST(CliOptions, JsonIsSeenAlsoWhenTheRestDoesNotParse)
{
    // wantsJson looks at the raw words, so neither an unknown option before --json nor a missing
    // command hides it. Only "--" ends the search, because what follows is operands.
    EXPECT_TRUE(wantsJson(words({ "send", "--frobnicate", "--json" })));
    EXPECT_TRUE(wantsJson(words({ "--json" })));
    EXPECT_FALSE(wantsJson(words({ "send", "--", "--json" })));
    EXPECT_FALSE(wantsJson(words({ "send", "x" })));
}

TEST(CliOptions, AllowListFile)
{
    // Everything from "#" to the end of its line is ignored, as are blank lines and spaces around
    // an ID, so these four lines give two IDs.
    auto ids = parseAllowList("# my devices\n00112233445566778899aabbccddeeff  # laptop\n\n  "
                              "ffeeddccbbaa99887766554433221100\n");
    ASSERT_TRUE(ids) << ids.error().message();
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ((*ids)[1].Hex(), "ffeeddccbbaa99887766554433221100");
    for (const char* bad : { "00112233445566778899aabbccddeeff\nlaptop\n", "0011223344556677\n",
                             "00000000000000000000000000000000\n" }) {
        auto r = parseAllowList(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().message().find("is not a NodeID"), std::string::npos) << r.error().message();
    }
    EXPECT_NE(parseAllowList("x\n\nnope").error().message().find("line 1"), std::string::npos);
    EXPECT_NE(parseAllowList("\n\nnope").error().message().find("line 3"), std::string::npos);
}

TEST(CliOptions, Defaults)
{
    auto o = parseArgs(words({ "peers" }));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->wait, 10s);
    // Options without a default stay empty optionals, which lets a caller tell "not given" from a
    // given value such as the listen endpoint ":0".
    EXPECT_FALSE(o->minPeers);
    EXPECT_FALSE(o->listen);
    EXPECT_FALSE(o->alias);
    EXPECT_FALSE(o->noDiscovery);
    EXPECT_TRUE(o->connect.empty());
}

TEST(CliOptions, DoctorListensFiveSecondsUnlessToldOtherwise)
{
    auto d = parseArgs(words({ "doctor" }));
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->command, Command::Doctor);
    // The doctor has a default wait of its own rather than the 10 s of peers. It is compared with
    // the constant, so a changed constant needs no change here.
    EXPECT_EQ(d->wait, kDefaultDoctorWait);
    EXPECT_FALSE(d->json);
    auto w = parseArgs(words({ "doctor", "--json", "--wait=10" }));
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->wait, 10s);
    EXPECT_TRUE(w->json);
    auto s = parseArgs(words({ "doctor", "-w2.5" }));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->wait, 2500ms);
}

TEST(CliOptions, NoTwoEntriesOfOneOptionApplyToTheSameCommand)
{
    const auto table = optionTable();
    // Starting j at i + 1 compares each pair of entries once and no entry with itself.
    for (size_t i = 0; i < table.size(); ++i)
        for (size_t j = i + 1; j < table.size(); ++j) {
            // A shortName of 0 means the option has no short form. Without the test for 0, two
            // options that both lack one would count as the same.
            const bool sameOption = table[i].name == table[j].name
                || (table[i].shortName != 0 && table[i].shortName == table[j].shortName);
            if (!sameOption)
                continue;
            // commands is a set of bits, one or more per entry. A bit shared by two entries of one
            // option would leave it open which of them applies to that command; an option may have
            // several entries only if their sets are disjoint.
            EXPECT_EQ(table[i].commands & table[j].commands, 0u) << table[i].name << " and " << table[j].name;
            // From here the entries must agree in name, short name and value, so that an option
            // looks the same under whichever command it is used. A pair matched by its short name
            // alone fails here.
            EXPECT_EQ(table[i].name, table[j].name) << "one short name for two options";
            EXPECT_EQ(table[i].shortName, table[j].shortName) << table[i].name;
            EXPECT_EQ(table[i].value, table[j].value) << table[i].name;
        }
}

TEST(CliOptions, TextTakesOneOperandAndDashForStdin)
{
    auto o = parseArgs(words({ "text", "-" }));
    ASSERT_TRUE(o) << o.error().message();
    // The parser passes a lone "-" through unchanged as an operand; it is not taken for an option
    // without a letter.
    EXPECT_EQ(o->operands, words({ "-" }));
    // The leading dash would make this text look like short options, so it has to follow "--".
    auto dashed = parseArgs(words({ "text", "--", "-v is not an option" }));
    ASSERT_TRUE(dashed) << dashed.error().message();
    EXPECT_EQ(dashed->operands, words({ "-v is not an option" }));
}

TEST(CliOptions, HelpAndVersion)
{
    struct Case {
        std::vector<std::string> args;
        Command command;
    };
    // Command::None stands for general help, asked for with no command named. "send -q -h" has no
    // PATH, which is a usage error without the -h: help is settled before operands are checked.
    const Case cases[] = {
        { words({ "--help" }), Command::None },
        { words({ "-h" }), Command::None },
        { words({ "send", "-q", "-h" }), Command::Send },
        { words({ "help" }), Command::None },
        { words({ "help", "send" }), Command::Send },
        { words({ "daemon", "--help" }), Command::Daemon },
        { words({ "help", "doctor" }), Command::Doctor },
        // Help wins over errors on the same line.
        { words({ "text", "--bogus", "--help" }), Command::Text },
    };
    for (const auto& c : cases) {
        auto o = parseArgs(c.args);
        ASSERT_TRUE(o) << ::testing::PrintToString(c.args) << ": " << o.error().message();
        EXPECT_TRUE(o->help) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o->command, c.command) << ::testing::PrintToString(c.args);
    }
    // The version flags stand without a command, where an empty command line is refused.
    for (const char* flag : { "--version", "-V" }) {
        auto v = parseArgs(words({ flag }));
        ASSERT_TRUE(v) << flag;
        EXPECT_TRUE(v->version) << flag;
    }
    // After "--", "--help" is a path to send.
    auto p = parseArgs(words({ "send", "--", "--help" }));
    // The path also meets send's need for at least one PATH, so the line parses.
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->help);
}

TEST(CliOptions, UsageErrors)
{
    // mentions is only a part of the expected message, so the wording around it may change without
    // touching the table.
    struct Case {
        std::vector<std::string> args;
        std::string mentions;
    };
    // Some cases sit on an edge. Port 65536 is one past the largest. "+80" is refused for its sign
    // and "inf" although it is a floating-point word. "::1:80" is ambiguous without brackets, as
    // the last colon could belong to the address. The comma at the end of the --allow list leaves
    // an empty second entry, reported as ''. In "-qx" the q is valid, so only "-x" is named.
    // Errors on known short options use the long name: -t is reported as --to.
    const Case cases[] = {
        { {}, "no command" },
        { words({ "serve" }), "unknown command 'serve'" },
        { words({ "--json", "daemon" }), "command comes first" },
        { words({ "help", "nope" }), "unknown command 'nope'" },
        { words({ "daemon", "--frobnicate" }), "unknown option '--frobnicate'" },
        { words({ "send", "--receive-dir", "/x", "a" }), "--receive-dir does not apply to send" },
        { words({ "daemon", "--to", "pi" }), "--to does not apply to daemon" },
        { words({ "peers", "--to", "pi" }), "--to does not apply to peers" },
        { words({ "daemon", "--wait", "3" }), "--wait does not apply to daemon" },
        { words({ "text", "--no-accept", "hi" }), "--no-accept does not apply to text" },
        { words({ "send", "a", "--alias" }), "--alias wants a value" },
        { words({ "send", "--json=yes", "a" }), "--json takes no value" },
        { words({ "send", "--alias", "  ", "a" }), "not blank" },
        { words({ "send" }), "at least one PATH" },
        { words({ "text" }), "exactly one TEXT" },
        { words({ "text", "a", "b" }), "exactly one TEXT" },
        { words({ "daemon", "extra" }), "takes no operands" },
        { words({ "peers", "--wait", "-1" }), "--wait wants a number" },
        { words({ "peers", "--wait", "soon" }), "--wait wants a number" },
        { words({ "peers", "--wait", "inf" }), "--wait wants a number" },
        { words({ "peers", "--min-peers", "0" }), "--min-peers wants a whole number" },
        { words({ "peers", "--min-peers", "1.5" }), "--min-peers wants a whole number" },
        { words({ "daemon", "--listen", "53319" }), "not HOST:PORT" },
        { words({ "daemon", "--listen", ":65536" }), "no valid port" },
        { words({ "daemon", "--listen", "::1:80" }), "IPv6 address in brackets" },
        { words({ "daemon", "--connect", ":53319" }), "has no host" },
        { words({ "daemon", "--connect", "10.0.0.1:0" }), "port 0 cannot be dialled" },
        { words({ "daemon", "--connect", "10.0.0.1:" }), "no valid port" },
        { words({ "daemon", "--connect", "10.0.0.1:+80" }), "no valid port" },
        { words({ "send", "-x", "a" }), "unknown option '-x'" },
        { words({ "send", "-qx", "a" }), "unknown option '-x'" },
        { words({ "daemon", "-t", "pi" }), "--to does not apply to daemon" },
        { words({ "send", "a", "-t" }), "--to wants a value" },
        { words({ "send", "-d", "/rx", "a" }), "--receive-dir does not apply to send" },
        { words({ "send", "--allow", "00112233445566778899aabbccddeeff", "a" }), "--allow does not apply to send" },
        { words({ "daemon", "--allow", "0011" }), "--allow wants NodeIDs of 32 hex digits, not '0011'" },
        { words({ "daemon", "--allow", "00112233445566778899aabbccddeeff," }), "not ''" },
        { words({ "daemon", "--allow-file", "" }), "--allow-file wants a file" },
        // The doctor takes --wait and --json only: none of a node's settings, and nothing to quieten.
        { words({ "doctor", "--alias", "pi" }), "--alias does not apply to doctor" },
        { words({ "doctor", "-a", "pi" }), "--alias does not apply to doctor" },
        { words({ "doctor", "--connect", "10.0.0.1:53319" }), "--connect does not apply to doctor" },
        { words({ "doctor", "--listen", ":0" }), "--listen does not apply to doctor" },
        { words({ "doctor", "--identity-dir", "/k" }), "--identity-dir does not apply to doctor" },
        { words({ "doctor", "--no-discovery" }), "--no-discovery does not apply to doctor" },
        { words({ "doctor", "-q" }), "--quiet does not apply to doctor" },
        { words({ "doctor", "--min-peers", "1" }), "--min-peers does not apply to doctor" },
        { words({ "doctor", "-w" }), "--wait wants a value" },
        { words({ "doctor", "--wait", "soon" }), "--wait wants a number" },
        { words({ "doctor", "now" }), "doctor takes no operands" },
    };
    for (const auto& c : cases) {
        auto o = parseArgs(c.args);
        // A fatal assertion leaves the whole test, so the cases after an accepted line are not
        // run. It also guards error(), which is read only once the parse is known to have failed;
        // a wrong message lets the loop go on.
        ASSERT_FALSE(o) << ::testing::PrintToString(c.args) << " was accepted";
        EXPECT_NE(o.error().message().find(c.mentions), std::string::npos)
            << ::testing::PrintToString(c.args) << ": " << o.error().message();
    }
}
