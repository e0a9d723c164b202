// The stored JSON of preferences and feed: exact text, omissions, escapes, and forgiving reads.
#include "app/feed_json.h"
#include "app/prefs.h"

#include <gtest/gtest.h>

using namespace zelvi;

namespace {

// Sets only the alias; the other fields keep the values that prefs starts with.
prefs defaults()
{
    prefs p;
    p.Alias = "desk";
    return p;
}

TEST(StoredPrefs, WritesEveryKeyInOrderAndLeavesOutEmptyOnes)
{
    EXPECT_EQ(encodePrefs(defaults()),
        R"({"alias":"desk","autoAccept":true,"autoClipboard":true,"saveClipImageToDownloads":false,"keepRunning":true})");
    prefs p = defaults();
    p.ReceiveDir = "/srv/in";
    p.KnownEndpoints = { "10.0.0.2:53319", "[fe80::1]:53319" };
    // False is not treated as empty: the key is still written, since leaving it out would bring
    // back the default of true on the next read.
    p.KeepRunning = false;
    EXPECT_EQ(encodePrefs(p),
        R"({"alias":"desk","autoAccept":true,"autoClipboard":true,"saveClipImageToDownloads":false,"keepRunning":false,)"
        R"("receiveDir":"/srv/in","knownEndpoints":["10.0.0.2:53319","[fe80::1]:53319"]})");
}

TEST(StoredPrefs, EscapesMarkupAndLineSeparators)
{
    prefs p = defaults();
    p.Alias = "a<b>&c\u2028d\u2029e\"\n";
    EXPECT_TRUE(encodePrefs(p).starts_with(R"({"alias":"a\u003cb\u003e\u0026c\u2028d\u2029e\"\n","autoAccept")"))
        << encodePrefs(p);
    EXPECT_EQ(decodePrefs(encodePrefs(p), defaults()).Alias, p.Alias);
}

TEST(StoredPrefs, ReadsForgivingly)
{
    struct Case {
        const char* name;
        const char* text;
        std::function<void(prefs&)> want; // applied to the defaults
    };
    // Each field is judged alone: a bad alias does not cost a good autoClipboard. A list is taken
    // whole or not at all, so ["a:1",2] does not leave "a:1" behind. Text that is broken as a
    // whole changes nothing, even where a complete alias comes before the break.
    const Case cases[] = {
        { "null keeps the default", R"({"alias":"x","keepRunning":null})", [](prefs& p) { p.Alias = "x"; } },
        { "keys in any case", R"({"ALIAS":"up","AutoAccept":false,"receivedir":"/r","KNOWNENDPOINTS":["a:1"]})",
            [](prefs& p) {
                p.Alias = "up";
                p.AutoAccept = false;
                p.ReceiveDir = "/r";
                p.KnownEndpoints = { "a:1" };
            } },
        { "the exact key wins over another case", R"({"Alias":"second","alias":"exact"})",
            [](prefs& p) { p.Alias = "exact"; } },
        { "a wrong type keeps that default only", R"({"autoAccept":"no","autoClipboard":false,"alias":7})",
            [](prefs& p) { p.AutoClipboard = false; } },
        { "a list with a non-string keeps the default", R"({"knownEndpoints":["a:1",2]})", [](prefs&) {} },
        { "unknown keys are ignored", R"({"theme":"dark","saveClipImageToDownloads":true})",
            [](prefs& p) { p.SaveClipImageToDownloads = true; } },
        { "invalid JSON changes nothing", R"({"alias":"x",)", [](prefs&) {} },
        { "not an object changes nothing", R"(["alias"])", [](prefs&) {} },
        { "null changes nothing", "null", [](prefs&) {} },
    };
    for (const auto& c : cases) {
        prefs want = defaults();
        c.want(want);
        EXPECT_EQ(decodePrefs(c.text, defaults()), want) << c.name;
    }
}

TEST(StoredFeed, NeverFilledIsNullAndEmptyFieldsAreLeftOut)
{
    // A feed that was never filled and one that is empty are stored differently, as null and [],
    // so that a reader can tell them apart.
    EXPECT_EQ(encodeFeed(std::nullopt), "null");
    EXPECT_EQ(encodeFeed(std::vector<feedItem> {}), "[]");
    // Empty text, empty path and size 0 are the fields that drop out of the JSON below.
    feedItem bare { "0123456789ab", "file", "in", "pi", "x.bin", "", "", 0, 1700000000 };
    feedItem full { "ba9876543210", "text", "out", "All (2)", "hi & bye", "hi & bye", "/p", 12, 1700000001 };
    // The second part uses the delimiter j because "All (2)" contains a parenthesis followed by a
    // quote, which would end a plain raw string.
    EXPECT_EQ(encodeFeed(std::vector { bare, full }),
        R"([{"id":"0123456789ab","kind":"file","direction":"in","peerAlias":"pi","title":"x.bin","at":1700000000},)"
        R"j({"id":"ba9876543210","kind":"text","direction":"out","peerAlias":"All (2)","title":"hi \u0026 bye",)j"
        R"("text":"hi \u0026 bye","path":"/p","size":12,"at":1700000001}])");
    // Fields left out come back as empty or 0, so nothing is lost by omitting them.
    EXPECT_EQ(decodeFeed(encodeFeed(std::vector { bare, full })), (std::vector { bare, full }));
}

TEST(StoredFeed, ReadsWhatItCanAndNothingFromNonsense)
{
    EXPECT_FALSE(decodeFeed("null"));
    EXPECT_FALSE(decodeFeed("[{"));
    EXPECT_FALSE(decodeFeed(R"({"id":"x"})"));
    // The 7 is no object and is skipped, which leaves two items. A size that is text and a time of
    // 5.5 are read as 0 without costing the item its other fields, and "ID" is accepted for "id".
    auto items = decodeFeed(R"([{"ID":"a","Size":"big","at":5.5,"title":"t"},7,{"id":"b","size":3}])");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].ID, "a");
    EXPECT_EQ((*items)[0].Title, "t");
    EXPECT_EQ((*items)[0].Size, 0);
    EXPECT_EQ((*items)[0].At, 0);
    EXPECT_EQ((*items)[1].Size, 3);
}

} // namespace
