// The help and the manual page come from the parser's own tables, so that neither can leave an
// option out; the manual is valid roff.
#include "cli_options.h"
#include "help_text.h"
#include "man_page.h"

#include "zelvipipe/text.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace zelvi::cli;
using zelvipipe::concat;

namespace {

// How many entries of the page document this entry of the option table.
int entriesOf(const HelpPage& page, const CliOption& o)
{
    // Counts entries with the same help text whose term contains the option's name. The name alone
    // is not enough: "--allow" is also found in the term of "--allow-file", and an option may
    // stand in the table more than once with different texts.
    int n = 0;
    for (const auto& s : page)
        for (const auto& b : s.blocks)
            n += b.kind == HelpBlock::Kind::Entry && b.text == o.help && b.term.find(o.name) != std::string::npos;
    return n;
}

} // namespace

TEST(Help, EveryOptionAndCommandIsDocumentedWhereItApplies)
{
    const std::string general = helpText(Command::None);
    const std::string manual = manPage("1.2.3");
    for (const auto& o : optionTable()) {
        EXPECT_NE(general.find(o.name), std::string::npos) << o.name;
        // The name as roff writes it, with each hyphen as \-, so that the formatter shows a plain
        // minus and not a typographic hyphen. An entry for --wait SECONDS must therefore read
        // \-\-wait SECONDS\fR at the end of its line; the \fR that ends the bold type keeps a
        // longer name from matching.
        std::string roffName;
        for (char ch : o.name)
            roffName += ch == '-' ? std::string("\\-") : std::string(1, ch);
        // The end of an entry's bold term.
        EXPECT_NE(manual.find(roffName + (o.value.empty() ? "" : concat(" ", o.value)) + "\\fR\n"), std::string::npos)
            << o.name;
        // Each entry of the table (an option may have one per set of commands) where it applies, and
        // once in the general help.
        EXPECT_EQ(entriesOf(generalHelp(), o), 1) << o.name;
        // Checks both directions: one entry if the command's bit is set in o.commands, and none if
        // it is not, so that an option cannot turn up in the help of a command that does not take
        // it.
        for (const auto& c : commandTable())
            EXPECT_EQ(entriesOf(commandHelp(c.id), o), (o.commands & commandBit(c.id)) != 0 ? 1 : 0)
                << o.name << " in the help of " << c.name;
    }
    for (const auto& c : commandTable())
        EXPECT_NE(general.find("zelvi-cli " + std::string(c.name)), std::string::npos) << c.name;
    for (const char* section : { "Environment:", "Files:", "Ports:", "Exit status:", "Examples:", "Trust:" })
        EXPECT_NE(general.find(section), std::string::npos) << section;
    for (const char* line : { "TCP 53319", "UDP 53319", "130", "143", "ZELVI_DEBUG", "XDG_DOWNLOAD_DIR" })
        EXPECT_NE(general.find(line), std::string::npos) << line;
    size_t width = 0;
    for (size_t pos = 0, nl; (nl = general.find('\n', pos)) != std::string::npos; pos = nl + 1)
        width = std::max(width, nl - pos);
    EXPECT_LE(width, 100u);
}

TEST(Help, ManualPageIsCleanRoff)
{
    const std::string manual = manPage("1.2.3");
    EXPECT_TRUE(manual.starts_with(".TH ZELVI-CLI 1 \"\" \"zelvi-cli 1.2.3\""));
    for (const char* section : { ".SH SYNOPSIS", ".SH COMMANDS", ".SS \"zelvi\\-cli send [options] PATH...\"",
             ".SH OPTIONS", ".SH ENVIRONMENT", ".SH FILES", ".SH PORTS", ".SH EXIT STATUS" })
        EXPECT_NE(manual.find(section), std::string::npos) << section;
    // A line that starts with a control character is one of the requests the page uses, never text.
    for (size_t pos = 0, nl; (nl = manual.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        const std::string line = manual.substr(pos, nl - pos);
        // roff takes a line that starts with a period or an apostrophe as a request, so prose
        // beginning with one would vanish from the page. Requests with arguments are matched by
        // their prefix, the bare ones as whole lines.
        if (line.starts_with("'")
            || (line.starts_with(".") && !line.starts_with(".TH ") && !line.starts_with(".SH ")
                && !line.starts_with(".SS ") && line != ".TP" && line != ".PP" && line != ".nf" && line != ".fi"))
            ADD_FAILURE() << line;
    }

    if (std::system("command -v groff >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "groff is not installed: the roff is not checked by a formatter";
    zelvipipe::testing::TempDir dir;
    std::ofstream(dir / "zelvi-cli.1") << manual;
    // -ww turns on all warnings and -z suppresses the formatted page. groff can warn and still
    // exit with 0, so the test also looks into the file of messages.
    const std::string cmd = "groff -man -Tutf8 -ww -z '" + (dir / "zelvi-cli.1") + "' 2>'" + (dir / "warnings") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream w(dir / "warnings");
    std::string warnings((std::istreambuf_iterator<char>(w)), std::istreambuf_iterator<char>());
    EXPECT_EQ(warnings, "");
}

TEST(Help, DoctorHasTheSectionsOfEveryCommandWithItsOwnStatuses)
{
    const HelpPage page = commandHelp(Command::Doctor);
    std::vector<std::string> titles;
    for (const auto& s : page)
        titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<std::string> { "Usage", "", "Options", "Findings", "Exit status", "Examples" }));
    auto termsOf = [&](std::string_view title) {
        std::vector<std::string> terms;
        for (const auto& s : page)
            if (s.title == title)
                for (const auto& b : s.blocks)
                    if (b.kind == HelpBlock::Kind::Entry)
                        terms.push_back(b.term);
        return terms;
    };
    EXPECT_EQ(termsOf("Options"), (std::vector<std::string> { "-w, --wait SECONDS", "    --json", "-h, --help" }));
    // No 3 here, the status that send, text and peers give when no peer is found.
    EXPECT_EQ(termsOf("Exit status"), (std::vector<std::string> { "0", "1", "2", "130", "143" }));
    EXPECT_FALSE(termsOf("Examples").empty());
    const std::string help = helpText(Command::Doctor);
    // The wait option has a default of its own here; a text with a default of 10 must not slip in.
    EXPECT_NE(help.find("default 5"), std::string::npos);
    EXPECT_EQ(help.find("default 10"), std::string::npos);

    EXPECT_NE(manPage("1").find(".SS \"zelvi\\-cli doctor [options]\""), std::string::npos);
}

TEST(Help, EntriesAndProseAreLaidOutInColumnsAndWrappedAtTheWidth)
{
    // Words of four letters, so n of them take 5n - 1 columns. Their digit is the index modulo 10,
    // which shows where a line broke: the 21st word is w0xx.
    auto words = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += (i ? " w" : "w") + std::to_string(i % 10) + "xx";
        return s;
    };
    using Kind = HelpBlock::Kind;
    // The last number of an entry is the column of its text. With 10, -abcde ends at column 8 and
    // leaves the two blanks that are needed, while -abcdef ends at 9 and pushes the text down.
    // With 26, fifteen words take 74 columns and fill the line to exactly 100, so w5xx starts the
    // next one.
    const struct {
        const char* what;
        HelpBlock block;
        std::string shown; // after the title line
    } cases[] = {
        { "a short term: the text at its column", { Kind::Entry, "-a", "short", 10 }, "  -a      short\n" },
        { "a term two short of the column still fits", { Kind::Entry, "-abcde", "fits", 10 }, "  -abcde  fits\n" },
        { "a longer term: the text on the next line", { Kind::Entry, "-abcdef", "below", 10 },
            "  -abcdef\n          below\n" },
        // Twenty words of four letters fill 99 columns; the 21st goes to the next line.
        { "prose", { Kind::Prose, "", words(21) }, words(20) + "\nw0xx\n" },
        { "an entry's text goes on at its column", { Kind::Entry, "-x", words(20), 26 },
            "  -x" + std::string(22, ' ') + words(15) + "\n" + std::string(26, ' ') + "w5xx w6xx w7xx w8xx w9xx\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(renderHelp({ HelpSection { "Options", { c.block } } }), "Options:\n" + c.shown);
    }
}
