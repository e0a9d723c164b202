/*
 * Tests the two pseudo-locales, which transform the built-in English texts: "en-XA" accents and
 * lengthens them in brackets, "ar-XB" wraps words in right-to-left controls. Arguments must come
 * through unchanged, so Messages first encloses them in the markers U+E000 and U+E001, and
 * pseudoLocalize uses these to tell arguments from pattern text. The tests check finished texts
 * first, then the marked form in between.
 */
#include "locales/messages.h"
#include "locales/pseudo_locale.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zelvi;

namespace {

// Invisible direction controls: right-to-left mark, right-to-left override, and the pop that ends
// an override.
constexpr std::string_view kRLM = "\u200F";
constexpr std::string_view kRLO = "\u202E";
constexpr std::string_view kPDF = "\u202C";

bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

struct ArgumentCase {
    std::function<std::string(const Messages&)> render;
    // Must repeat the values passed inside render, since the tests search the output for them.
    std::vector<std::string> args;
    std::string englishWord; // a word of the pattern that must not survive
};

const std::vector<ArgumentCase>& argumentCases()
{
    static const std::vector<ArgumentCase> cases {
        { [](const Messages& m) { return m.SendingToSub("Bob's Phone"); }, { "Bob's Phone" }, "Sending" },
        { [](const Messages& m) { return m.ReceivedFile("Ana (ä) \U0001F422"); }, { "Ana (ä) \U0001F422" }, "File" },
        { [](const Messages& m) { return m.SendingMultiProgress("2", "5", "photo.jpg", "40"); },
            { "2", "5", "photo.jpg", "40" }, "Sending" },
        // A value holding a marker character still comes out exactly as passed.
        { [](const Messages& m) { return m.DirIn("x\uE001y\uE000z"); }, { "x\uE001y\uE000z" }, "From" },
    };
    return cases;
}

TEST(PseudoLocale, AccentedEnglishKeepsArgumentsExactly)
{
    Messages m = For(BasicCatalogScope("en-XA"));
    ASSERT_EQ(m.Tag, "en-XA");
    for (const auto& c : argumentCases()) {
        std::string out = c.render(m);
        SCOPED_TRACE(out);
        for (const auto& a : c.args)
            EXPECT_TRUE(contains(out, a));
        EXPECT_FALSE(contains(out, c.englishWord));
        // Brackets enclose the whole text, so a cut-off end is visible on screen.
        EXPECT_TRUE(out.starts_with("[") && out.ends_with("]"));
    }
    // Only the start is compared, because padding follows before the closing bracket.
    EXPECT_TRUE(m.SendingToSub("Bob").starts_with("[Šéñðîñĝ ţö Bob ")) << m.SendingToSub("Bob");
}

TEST(PseudoLocale, MirroredEnglishEnclosesArgumentsInMarks)
{
    Messages m = For(BasicCatalogScope("ar-XB"));
    ASSERT_EQ(m.Tag, "ar-XB");
    for (const auto& c : argumentCases()) {
        std::string out = c.render(m);
        SCOPED_TRACE(out);
        for (const auto& a : c.args)
            EXPECT_TRUE(contains(out, std::string(kRLM) + a + std::string(kRLM)));
        // The letters themselves stay as they are, so "Sending" alone would still be found.
        // Wrapped, the word is followed by the pop character instead of a space, and that is what
        // the added space tests.
        EXPECT_FALSE(contains(out, c.englishWord + " "));
    }
    // Each word gets its own override while the spaces stay outside. "Bob" has marks around it but
    // no override, so it keeps its reading order.
    EXPECT_EQ(m.SendingToSub("Bob"),
        std::string(kRLM) + std::string(kRLO) + "Sending" + std::string(kPDF) + " " + std::string(kRLO) + "to"
            + std::string(kPDF) + " " + std::string(kRLM) + "Bob" + std::string(kRLM));
}

TEST(PseudoLocale, PlainTextsAreTransformedAndLengthened)
{
    BasicCatalogScope xa("en-XA");
    BasicCatalogScope xb("ar-XB");
    const std::string english = "Looking for nearby devices\u2026";
    std::string accented = SearchingPeers(xa);
    // The accented source comes first and ends at the ellipsis; " one" is where the added padding
    // begins.
    EXPECT_TRUE(accented.starts_with("[Ļööķîñĝ ƒöŕ ñéåŕƀý ðéṽîçéš\u2026 one"));
    EXPECT_TRUE(accented.ends_with("]"));
    EXPECT_EQ(SendBtn(xb), std::string(kRLM) + std::string(kRLO) + "Send" + std::string(kPDF));
    // The overlay is not consulted: pseudo-locales show the built-in English.
    Translation en;
    en.Texts["sendBtn"] = "Go";
    BasicCatalogScope withOverlay("en-XA",
        std::make_shared<TranslationBundleOverlay>(std::map<std::string, Translation, std::less<>> { { "en", en } }));
    EXPECT_TRUE(SendBtn(withOverlay).starts_with("[Šéñð"));
}

TEST(PseudoLocale, MarkedSourceFromMessagesGivesTheSameText)
{
    // With the pseudo flag set, Messages yields the English source with marked arguments, which is
    // what the transform takes.
    Messages source;
    source.Tag = "en-XA";
    source.Pseudo = true;
    std::string marked = source.SendingProgress("a.txt", "7");
    // Each argument has its own pair of markers. The percent sign belongs to the pattern and stays
    // outside them.
    EXPECT_EQ(marked, "Sending \uE000a.txt\uE001 \u00B7 \uE0007\uE001%");
    EXPECT_EQ(source.text(PlainKey::sendBtn), "Send");
    for (std::string tag : { "en-XA", "ar-XB" })
        EXPECT_EQ(pseudoLocalize(tag, marked), For(BasicCatalogScope(tag)).SendingProgress("a.txt", "7")) << tag;
}

TEST(PseudoLocale, OtherTagsOnlyDropTheMarkers)
{
    // The last U+E001 has no opening marker before it and is dropped like the paired ones.
    EXPECT_EQ(pseudoLocalize("en", "Sending \uE000a.txt\uE001 now\uE001"), "Sending a.txt now");
}

} // namespace
