/*
 * Tests how a preferred language tag is matched against the built-in languages plus any extra
 * tags, and which parent a tag falls back to. Both are table-driven: a row becomes its own test,
 * and a PrintTo overload supplies its label in the output. The last test repeats a few of these
 * lookups from several threads, since the answers come through shared caches.
 */
#include "locales/language_match.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace zelvi;

namespace {

struct MatchCase {
    std::string preferred;
    // Tags on offer besides the built-in ones, as an overlay would add them; empty means built-in
    // languages only.
    std::vector<std::string> extra;
    std::string want;
};

// Readable, unique test names: "zh-SG+zh-Hans-SG".
std::string printable(std::string_view s)
{
    if (s.empty())
        return "(empty)";
    std::string out(s);
    for (char& c : out)
        if (c == ' ')
            c = '_';
    return out;
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// MatchCase.
void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << printable(c.preferred);
    for (const auto& e : c.extra)
        *os << "+" << e;
}

class LanguageMatch : public testing::TestWithParam<MatchCase> { };

TEST_P(LanguageMatch, PicksTheClosestQualifyingLanguage)
{
    const auto& c = GetParam();
    EXPECT_EQ(matchLanguage(c.preferred, c.extra), c.want);
}

// The expected value is the tag of the language chosen, not the tag asked for: "zh-SG" alone gives
// "zh-Hans". A shared base language is not enough: "sr" implies Cyrillic, so "sr-Latn" falls to
// "en" even when "sr" is on offer.
INSTANTIATE_TEST_SUITE_P(Cases, LanguageMatch,
    testing::Values(
        // Built-in languages only.
        MatchCase { "en", {}, "en" }, MatchCase { "en-GB", {}, "en" }, MatchCase { "zh", {}, "zh-Hans" },
        MatchCase { "zh-CN", {}, "zh-Hans" }, MatchCase { "zh-SG", {}, "zh-Hans" },
        MatchCase { "zh-Hans-HK", {}, "zh-Hans" }, MatchCase { "zh_CN", {}, "zh-Hans" },
        MatchCase { "zh-TW", {}, "en" }, MatchCase { "zh-HK", {}, "en" }, MatchCase { "zh-Hant", {}, "en" },
        MatchCase { "fr", {}, "en" }, MatchCase { "ja-JP", {}, "en" }, MatchCase { "", {}, "en" },
        MatchCase { "not a tag!", {}, "en" },
        // Pseudo-locales pass through, in their canonical spelling.
        MatchCase { "en-XA", {}, "en-XA" }, MatchCase { "ar-XB", {}, "ar-XB" }, MatchCase { "EN_xa", {}, "en-XA" },
        // Overlay languages: the exact tag beats an equally close built-in one ...
        MatchCase { "en-US", { "en-US" }, "en-US" },
        // ... an equal region beats another region ...
        MatchCase { "zh-SG", { "zh-Hans-SG" }, "zh-Hans-SG" },
        // ... a region sharing the CLDR parent en-001 beats en (US English) ...
        MatchCase { "en-AU", { "en-GB" }, "en-GB" }, MatchCase { "en-US", { "en-GB" }, "en" },
        // ... and the script decides, with likely subtags where the tag names none.
        MatchCase { "zh-TW", { "zh-Hant" }, "zh-Hant" }, MatchCase { "zh-HK", { "zh-Hant" }, "zh-Hant" },
        MatchCase { "fr-CA", { "fr" }, "fr" }, MatchCase { "de", { "fr" }, "en" },
        MatchCase { "sr-Latn", { "sr" }, "en" }, MatchCase { "sr-RS", { "sr" }, "sr" }));

struct ParentCase {
    std::string tag;
    std::string want;
};

void PrintTo(const ParentCase& c, std::ostream* os)
{
    *os << printable(c.tag);
}

class ParentTag : public testing::TestWithParam<ParentCase> { };

TEST_P(ParentTag, FollowsTheCldrParentLocales)
{
    EXPECT_EQ(parentTag(GetParam().tag), GetParam().want);
}

// An empty result ends the chain, and empty or malformed tags give it at once. "zh-Hant" stops
// there instead of going on to "zh", which stands for Simplified text. "zh-TW" therefore goes to
// "zh-Hant" and then ends.
INSTANTIATE_TEST_SUITE_P(Cases, ParentTag,
    testing::Values(ParentCase { "en-IN", "en-001" }, ParentCase { "en-001", "en" }, ParentCase { "en", "" },
        ParentCase { "zh-Hans-SG", "zh-Hans" }, ParentCase { "zh-Hans", "zh" }, ParentCase { "zh", "" },
        ParentCase { "zh-Hant-HK", "zh-Hant" }, ParentCase { "zh-Hant", "" }, ParentCase { "zh-TW", "zh-Hant" },
        ParentCase { "es-MX", "es-419" }, ParentCase { "pt-AO", "pt-PT" }, ParentCase { "", "" },
        ParentCase { "not a tag!", "" }));

TEST(SupportedLanguages, AreEnglishThenSimplifiedChinese)
{
    auto langs = supportedLanguages();
    // Must be an ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(langs.size(), 2u);
    EXPECT_EQ(langs[0], "en");
    EXPECT_EQ(langs[1], "zh-Hans");
}

TEST(LanguageMatchCache, GivesTheSameAnswersFromManyThreads)
{
    // The caches are shared by every lookup; concurrent first lookups must neither race nor mix up
    // their answers.
    const std::vector<MatchCase> cases { { "zh-CN", {}, "zh-Hans" }, { "fr", {}, "en" },
        { "en-AU", { "en-GB" }, "en-GB" }, { "zh-Hant-TW", {}, "en" } };
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock; they are read only after the joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The offset t starts each thread on a different case: thread 0 begins with
                // "zh-CN", thread 1 with "fr".
                const auto& c = cases[static_cast<std::size_t>((i + t) % 4)];
                if (matchLanguage(c.preferred, c.extra) != c.want || parentTag("en-IN") != "en-001")
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

} // namespace
