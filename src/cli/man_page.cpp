/*
 * Builds the text of the manual page as one roff string, appended to from top to bottom. manPage
 * writes the title line and the NAME section, then walks manualSections() and hands the blocks of
 * each to roffBlocks, which picks the roff requests by block kind. Text from the blocks goes
 * through escape before it reaches the output, since a stray backslash or leading dot would be
 * read as markup.
 */
#include "man_page.h"

#include "zelvipipe/text.h"

#include <cctype>

namespace zelvi::cli {

using zelvipipe::concat;

namespace {

// Text safe on a roff line: backslashes escaped, and a line that would start with a control
// character ("." or "'") protected.
std::string escape(std::string_view text, bool term)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && term)
            out += "\\-"; // an option's dash, not a hyphen
        else
            out += c;
    }
    // Done after the loop, so that the backslash of the zero-width "\&" is not itself turned into
    // "\e".
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string roffQuoted(std::string_view s)
{
    std::string out = "\"";
    // Quotes are replaced after escape has run, as escape would break the backslash of "\(dq". The
    // title a"b comes out as "a\(dqb", still one argument.
    for (char c : escape(s, true))
        out += c == '"' ? std::string("\\(dq") : std::string(1, c);
    return out + "\"";
}

} // namespace

std::string roffBlocks(const std::vector<HelpBlock>& blocks)
{
    std::string out;
    bool first = true;
    for (const auto& b : blocks) {
        switch (b.kind) {
        case HelpBlock::Kind::Prose:
            if (!first)
                out += ".PP\n";
            out += escape(b.text, false) + "\n";
            break;
        case HelpBlock::Kind::Entry:
            out += concat(
                ".TP\n\\fB", escape(zelvipipe::trimSpace(b.term), true), "\\fR\n", escape(b.text, false), "\n");
            break;
        case HelpBlock::Kind::Lines:
            out += ".nf\n";
            // The bound is inclusive, so an empty text still gives one empty line. For "a\nb" pos
            // goes 0, 2, 4 and stops past the size of 3.
            for (size_t pos = 0; pos <= b.text.size();) {
                size_t nl = b.text.find('\n', pos);
                if (nl == std::string::npos)
                    nl = b.text.size();
                out += escape(zelvipipe::trimSpace(std::string_view(b.text).substr(pos, nl - pos)), true) + "\n";
                pos = nl + 1;
            }
            out += ".fi\n";
            break;
        }
        first = false;
    }
    return out;
}

std::string manPage(std::string_view version)
{
    std::string out = concat(".TH ZELVI-CLI 1 \"\" \"zelvi-cli ", version, "\" \"User Commands\"\n");
    out += ".SH NAME\nzelvi-cli \\- a headless Zelvi node: files, folders and texts between your own devices on the "
           "LAN\n";
    for (const auto& s : manualSections()) {
        out += s.subsection ? concat(".SS ", roffQuoted(s.title), "\n") : concat(".SH ", upper(s.title), "\n");
        out += roffBlocks(s.blocks);
    }
    return out;
}

} // namespace zelvi::cli
