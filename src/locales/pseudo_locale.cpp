#include "locales/pseudo_locale.h"

#include "locales/language_match.h"

#include <array>
#include <vector>

namespace zelvi {

namespace {

constexpr std::string_view kRLM = "\xE2\x80\x8F"; // U+200F RIGHT-TO-LEFT MARK
constexpr std::string_view kRLO = "\xE2\x80\xAE"; // U+202E RIGHT-TO-LEFT OVERRIDE
constexpr std::string_view kPDF = "\xE2\x80\xAC"; // U+202C POP DIRECTIONAL FORMATTING

// Accented look-alikes of the ASCII letters: still readable, but clearly not the source text.
constexpr std::array<std::string_view, 26> kAccentedLower { "å", "ƀ", "ç", "ð", "é", "ƒ", "ĝ", "ĥ", "î", "ĵ", "ķ", "ļ",
    "ɱ", "ñ", "ö", "þ", "ǫ", "ŕ", "š", "ţ", "û", "ṽ", "ŵ", "ẋ", "ý", "ž" };
constexpr std::array<std::string_view, 26> kAccentedUpper { "Å", "Ɓ", "Ç", "Ð", "É", "Ƒ", "Ĝ", "Ĥ", "Î", "Ĵ", "Ķ", "Ļ",
    "Ṁ", "Ñ", "Ö", "Þ", "Ǫ", "Ŕ", "Š", "Ţ", "Û", "Ṽ", "Ŵ", "Ẋ", "Ý", "Ž" };

// Words appended under "en-XA" so that a layout shows whether it leaves room for translations,
// which often run about a third longer than English.
constexpr std::array<std::string_view, 10> kPadding { "one", "two", "three", "four", "five", "six", "seven", "eight",
    "nine", "ten" };

std::size_t codePoints(std::string_view s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

void appendAccented(std::string& out, std::string_view text)
{
    for (char c : text) {
        if (c >= 'a' && c <= 'z')
            out += kAccentedLower[static_cast<std::size_t>(c - 'a')];
        else if (c >= 'A' && c <= 'Z')
            out += kAccentedUpper[static_cast<std::size_t>(c - 'A')];
        else
            out.push_back(c);
    }
}

std::string accented(std::span<const PseudoPiece> pieces)
{
    std::string out = "[";
    std::size_t literalLength = 0;
    for (const auto& p : pieces) {
        if (p.argument) {
            out += p.text;
        } else {
            appendAccented(out, p.text);
            literalLength += codePoints(p.text);
        }
    }
    const std::size_t target = (literalLength * 2 + 4) / 5; // about 40 % longer, rounded up
    std::size_t added = 0;
    for (std::size_t i = 0; added < target; ++i) {
        std::string_view word = kPadding[i % kPadding.size()];
        out.push_back(' ');
        out += word;
        added += word.size() + 1;
    }
    out.push_back(']');
    return out;
}

std::string mirrored(std::span<const PseudoPiece> pieces)
{
    // The leading mark makes the paragraph right to left; each English word is shown reversed by
    // an override, and each argument sits between marks so that it keeps its own order.
    std::string out(kRLM);
    for (const auto& p : pieces) {
        if (p.argument) {
            out += kRLM;
            out += p.text;
            out += kRLM;
            continue;
        }
        std::size_t i = 0;
        while (i < p.text.size()) {
            if (p.text[i] == ' ') {
                out.push_back(' ');
                ++i;
                continue;
            }
            std::size_t end = p.text.find(' ', i);
            if (end == std::string_view::npos)
                end = p.text.size();
            out += kRLO;
            out += p.text.substr(i, end - i);
            out += kPDF;
            i = end;
        }
    }
    return out;
}

} // namespace

std::string pseudoLocalizePieces(std::string_view tag, std::span<const PseudoPiece> pieces)
{
    if (isPseudoLocale(tag)) {
        if (tag[0] == 'e' || tag[0] == 'E')
            return accented(pieces);
        return mirrored(pieces);
    }
    std::string out;
    for (const auto& p : pieces)
        out += p.text;
    return out;
}

std::string pseudoLocalize(std::string_view tag, std::string_view markedText)
{
    std::vector<PseudoPiece> pieces;
    bool inArgument = false;
    std::size_t start = 0;
    std::size_t i = 0;
    auto flush = [&](std::size_t end) {
        if (end > start)
            pieces.push_back({ markedText.substr(start, end - start), inArgument });
    };
    // Both markers are three-byte sequences that no other UTF-8 character contains, so a byte
    // search cannot split a character. A stray marker (an end outside an argument, a begin inside
    // one) is dropped like the others.
    while (i < markedText.size()) {
        std::string_view rest = markedText.substr(i);
        bool begin = rest.starts_with(kArgumentBegin);
        bool end = rest.starts_with(kArgumentEnd);
        if (!begin && !end) {
            ++i;
            continue;
        }
        flush(i);
        inArgument = begin;
        i += kArgumentBegin.size();
        start = i;
    }
    flush(markedText.size());
    return pseudoLocalizePieces(tag, pieces);
}

} // namespace zelvi
