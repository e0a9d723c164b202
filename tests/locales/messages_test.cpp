/*
 * Tests the message catalog from language choice to finished text. A scope supplies the preferred
 * language, the overlay and the hour cycle; For turns it into a Messages, and accessors such as
 * SendBtn or textFor look texts up through it. A lookup walks from the matched tag along its
 * parents, asking the overlay, then the registries, then the built-in texts at a tag before moving
 * on. The tests cover exact texts, formatted patterns, overlays and registries, then what a lookup
 * reads from its scope and how it behaves while the scope changes on another thread.
 */
#include "locales/messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <vector>

using namespace zelvi;

namespace {

// Wraps translations keyed by language tag as an overlay. The map is taken by value and moved on,
// so callers can pass a braced list; std::less<> allows lookup by string_view without building a
// string.
std::shared_ptr<const TranslationOverlay> bundles(std::map<std::string, Translation, std::less<>> b)
{
    return std::make_shared<TranslationBundleOverlay>(std::move(b));
}

struct LanguageCase {
    std::string preferred;
    // The language the texts are taken from, which can differ from the preferred tag: "zh-Hans-SG"
    // gives "zh-Hans".
    std::string tag;
    std::string send; // sendBtn
    std::string cancel; // cancelBtn
};

void PrintTo(const LanguageCase& c, std::ostream* os)
{
    *os << (c.preferred.empty() ? "(none)" : c.preferred);
}

class CatalogLanguage : public testing::TestWithParam<LanguageCase> { };

// Reads one text through its named accessor and the other by key, so both routes must follow the
// scope's language.
TEST_P(CatalogLanguage, PreferredLanguageChoosesTheTexts)
{
    const auto& c = GetParam();
    BasicCatalogScope scope(c.preferred);
    EXPECT_EQ(For(scope).Tag, c.tag);
    EXPECT_EQ(SendBtn(scope), c.send);
    EXPECT_EQ(textFor(scope, PlainKey::cancelBtn), c.cancel);
}

// An empty preferred language is valid and gives English.
const LanguageCase kEnglish { "", "en", "Send", "Cancel" };
LanguageCase chinese(std::string preferred)
{
    return { std::move(preferred), "zh-Hans", "发送", "取消" };
}
LanguageCase english(std::string preferred)
{
    return { std::move(preferred), "en", "Send", "Cancel" };
}

INSTANTIATE_TEST_SUITE_P(Cases, CatalogLanguage,
    testing::Values(kEnglish, english("en-US"), chinese("zh"), chinese("zh-CN"), chinese("zh-Hans-SG"),
        chinese("zh-Hans-HK"), english("zh-TW"), english("zh-Hant"), english("fr"), english("ja")));

// Texts whose characters are easy to get wrong: U+2026, U+00B7, U+2318 and full-width punctuation.
struct PinnedText {
    PlainKey key;
    // Stands beside the key so that an accessor wired to another key's text shows up as a
    // mismatch.
    std::string (*accessor)(const CatalogScope&);
    const char* en;
    const char* zh;
};

TEST(CatalogTexts, KeepTheirExactCharacters)
{
    // The escapes spell out the code points that look alike or are hard to tell apart in an
    // editor, such as the full-width comma U+FF0C against the ASCII one.
    const PinnedText pinned[] = {
        { PlainKey::appName, AppName, "Zelvi", "Zelvi" },
        { PlainKey::searchingPeers, SearchingPeers, "Looking for nearby devices\u2026", "正在寻找附近设备\u2026" },
        { PlainKey::dropHereTitle, DropHereTitle, "Drop files or press \u2318V to send",
            "拖入文件\uFF0C或按 \u2318V 粘贴发送" },
        { PlainKey::mobileHeroTitle, MobileHeroTitle, "Send photos, files, or clipboard",
            "发送照片\u3001文件或剪贴板" },
        { PlainKey::receivePausedSub, ReceivePausedSub, "Incoming transfers are paused",
            "已暂停接收来自其他设备的内容" },
        { PlainKey::quickTextPlaceholder, QuickTextPlaceholder, "Type text and press Return to send\u2026",
            "输入文字\uFF0C回车直接发送到对端剪贴板\u2026" },
        { PlainKey::recentEmptyMobile, RecentEmptyMobile, "Pick photos or files, or tap Paste & Send to share nearby",
            "选择照片\u3001文件\uFF0C或点\u300C粘贴发送\u300D直传附近设备" },
        { PlainKey::openWindowMenu, OpenWindowMenu, "Open Zelvi", "打开Zelvi" },
        { PlainKey::androidStandbyBody, AndroidStandbyBody, "Running in background \u00B7 Ready on Wi-Fi or Hotspot",
            "后台运行中 \u00B7 同一 Wi-Fi 或热点下随时收发" },
        { PlainKey::permLocalNetDenied, PermLocalNetDenied, "Local Network access is off",
            "本地网络权限未开启\uFF0C无法发现附近设备" },
        { PlainKey::permNotifDenied, PermNotifDenied, "Allow notifications to keep background transfers active",
            "开启通知权限以保持后台接收与进度提醒" },
        { PlainKey::permOpenSettingsBtn, PermOpenSettingsBtn, "Enable", "去开启" },
        { PlainKey::errTimeout, ErrTimeout, "Send timed out, check your Wi-Fi connection",
            "发送超时\uFF0C请检查网络连接" },
        { PlainKey::errFailed, ErrFailed, "Send failed, please try again", "发送失败\uFF0C请重试" },
    };
    BasicCatalogScope en("en-US");
    BasicCatalogScope zh("zh-CN");
    for (const auto& p : pinned) {
        // Names the key in any failure below; the four checks look the same for every row
        // otherwise.
        SCOPED_TRACE(plainKeyName(p.key));
        EXPECT_EQ(textFor(en, p.key), p.en);
        EXPECT_EQ(p.accessor(en), p.en);
        EXPECT_EQ(textFor(zh, p.key), p.zh);
        EXPECT_EQ(p.accessor(zh), p.zh);
    }
}

TEST(CatalogTexts, EveryIndexHasItsKeyAndTwoTexts)
{
    auto keys = plainKeys();
    // Stops the test on a wrong count, since the fixed indexes below reach 58. The positions
    // matter because a key's index is also its PlainKey value.
    ASSERT_EQ(keys.size(), 59u);
    EXPECT_EQ(keys[0], "appName");
    EXPECT_EQ(keys[1], "searchingPeers");
    EXPECT_EQ(keys[3], "sendPhotos");
    EXPECT_EQ(keys[9], "mobileHeroTitle");
    EXPECT_EQ(keys[11], "receivePausedSub");
    EXPECT_EQ(keys[51], "permLocalNetDenied");
    EXPECT_EQ(keys[52], "permNotifDenied");
    EXPECT_EQ(keys[53], "permOpenSettingsBtn");
    EXPECT_EQ(keys[58], "errFailed");
    // A set drops duplicates, so equal sizes prove that no two keys share a name. A repeated name
    // could not map back to two different keys in the loop below.
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto key = static_cast<PlainKey>(i);
        // Round trip: index to name to key must end at the same index, which ties the order of the
        // names to the order of the enum.
        EXPECT_EQ(plainKeyOf(keys[i]), key);
        for (std::size_t lang = 0; lang < kLanguageCount; ++lang) {
            std::string_view s = builtinText(lang, key);
            EXPECT_FALSE(s.empty()) << keys[i];
            // The ellipsis is always U+2026, and Chinese commas are full-width.
            EXPECT_EQ(s.find("..."), std::string_view::npos) << keys[i];
            // Language 1 is Chinese. English texts may hold ASCII commas, as "Send photos, files,
            // or clipboard" does, so the check is limited to this language.
            if (lang == 1) {
                EXPECT_EQ(s.find(','), std::string_view::npos) << keys[i];
            }
        }
    }
}

struct FormattedCase {
    // Calls one formatter with fixed arguments, so the same call can be rendered once per
    // language.
    std::function<std::string(const Messages&)> render;
    const char* en;
    const char* zh;
};

// The arguments are strings already, so numbers reach the pattern as given. In the four-argument
// row "2", "5", "photo.jpg" and "40" all differ, so swapped parameters would change the result.
TEST(CatalogFormatted, FillsThePatternsOfBothLanguages)
{
    const FormattedCase cases[] = {
        { [](const Messages& m) { return m.AllPeersChip("3"); }, "All (3)", "全部 (3)" },
        { [](const Messages& m) { return m.SendingToSub("Ana"); }, "Sending to Ana", "发往 Ana" },
        { [](const Messages& m) { return m.ReceivedText("Ana"); }, "Text from Ana", "来自 Ana 的文字" },
        { [](const Messages& m) { return m.ReceivedImage("Ana"); }, "Image from Ana", "来自 Ana 的图片" },
        { [](const Messages& m) { return m.SentText("Ana"); }, "Sent to Ana", "已发送给 Ana" },
        { [](const Messages& m) { return m.ReceivedFile("Ana"); }, "File from Ana", "收到来自 Ana 的文件" },
        { [](const Messages& m) { return m.SentFile("Ana"); }, "Sent to Ana", "已发送给 Ana" },
        { [](const Messages& m) { return m.ClipboardImageTitle("1.5 MB"); }, "Clipboard image (1.5 MB)",
            "剪贴板图片 (1.5 MB)" },
        { [](const Messages& m) { return m.DirOut("Ana"); }, "To Ana", "发给 Ana" },
        { [](const Messages& m) { return m.DirIn("Ana"); }, "From Ana", "来自 Ana" },
        { [](const Messages& m) { return m.TimeMinutesAgo("5"); }, "5m ago", "5 分钟前" },
        { [](const Messages& m) { return m.TimeHoursAgo("2"); }, "2h ago", "2 小时前" },
        { [](const Messages& m) { return m.SendingProgress("a.txt", "7"); }, "Sending a.txt \u00B7 7%",
            "正在发送 a.txt \u00B7 7%" },
        { [](const Messages& m) { return m.SendingMultiProgress("2", "5", "photo.jpg", "40"); },
            "Sending (2/5) photo.jpg \u00B7 40%", "正在发送 (2/5) photo.jpg \u00B7 40%" },
    };
    BasicCatalogScope en("en");
    // A regional tag on purpose: the patterns must also be found when the preferred tag is not
    // itself a catalog language.
    BasicCatalogScope zh("zh-Hans-SG");
    for (const auto& c : cases) {
        EXPECT_EQ(c.render(For(en)), c.en);
        EXPECT_EQ(c.render(For(zh)), c.zh);
    }
    // The scope-taking forms give the same.
    EXPECT_EQ(AllPeersChip(zh, "3"), "全部 (3)");
    EXPECT_EQ(TimeMinutesAgo(en, "5"), "5m ago");
    EXPECT_EQ(SendingMultiProgress(en, "2", "5", "photo.jpg", "40"), "Sending (2/5) photo.jpg \u00B7 40%");
    EXPECT_EQ(SendingMultiProgress(zh, "2", "5", "photo.jpg", "40"), "正在发送 (2/5) photo.jpg \u00B7 40%");
}

TEST(CatalogFormatted, ArgumentsAreInsertedUnchanged)
{
    BasicCatalogScope en("en");
    // An inserted value is not scanned again: "{peer}" is not taken for a placeholder, "%" stays
    // single, and the backslash and n remain two characters.
    EXPECT_EQ(SendingToSub(en, "{peer} 100% \\n"), "Sending to {peer} 100% \\n");
    // Empty arguments leave the pattern's own characters alone, hence the two spaces after
    // "Sending" and the bare percent sign.
    EXPECT_EQ(SendingProgress(en, "", ""), "Sending  \u00B7 %");
}

TEST(CatalogFormatted, SpecsListKeysAndParametersInOrder)
{
    auto specs = messageSpecs();
    ASSERT_EQ(specs.size(), 18u);
    EXPECT_EQ(specs[0].key, "allPeersChip");
    EXPECT_EQ(specs[7].key, "clipboardImageTitle");
    EXPECT_EQ(specs[13].key, "sendingMultiProgress");
    std::vector<std::string_view> params(specs[13].params.begin(), specs[13].params.end());
    // This is the order in which SendingMultiProgress takes its arguments and in which an overlay
    // receives them.
    EXPECT_EQ(params, (std::vector<std::string_view> { "index", "total", "name", "percent" }));
    EXPECT_EQ(formattedKeyOf("timeHoursAgo"), FormattedKey::timeHoursAgo);
    // "sendBtn" is a plain key; the two key sets are looked up separately, so it is unknown here.
    EXPECT_EQ(formattedKeyOf("sendBtn"), std::nullopt);
}

TEST(CatalogOverlay, ReplacesATextForItsLanguageOnly)
{
    Translation zh;
    zh.Texts["sendBtn"] = "发出";
    auto overlay = bundles({ { "zh-Hans", zh } });
    BasicCatalogScope zhScope("zh-CN", overlay);
    // The overlay has no "zh-Hans-SG" entry, so this scope matches "zh-Hans" and gets the replaced
    // text from there.
    BasicCatalogScope zhSgScope("zh-Hans-SG", overlay);
    BasicCatalogScope enScope("en", overlay);
    EXPECT_EQ(SendBtn(zhScope), "发出");
    EXPECT_EQ(SendBtn(zhSgScope), "发出");
    // An overlay entry may be partial: a key it lacks falls through to the built-in text of the
    // same language.
    EXPECT_EQ(CancelBtn(zhScope), "取消");
    EXPECT_EQ(SendBtn(enScope), "Send");
}

// The overlay wins over built-in text only at the same tag. "ja" has no language of its own here
// and lands on "en", so it gets the replacement.
TEST(CatalogOverlay, AnEnglishEntryServesEveryChainThatReachesTheRoot)
{
    Translation en;
    en.Texts["sendBtn"] = "Send now";
    auto overlay = bundles({ { "en", en } });
    EXPECT_EQ(SendBtn(BasicCatalogScope("en-GB", overlay)), "Send now");
    EXPECT_EQ(SendBtn(BasicCatalogScope("ja", overlay)), "Send now");
    // Chinese stops at its own built-in text before the root.
    EXPECT_EQ(SendBtn(BasicCatalogScope("zh", overlay)), "发送");
}

// Giving a tag to the overlay also makes it a language that can be matched. For "fr-CA" the chain
// is "fr-CA", "fr", then English, and each key is resolved on its own, so one screen can mix texts
// from all three.
TEST(CatalogOverlay, AddsLanguagesThatFallBackAlongTheirParents)
{
    Translation fr;
    fr.Texts["sendBtn"] = "Envoyer";
    fr.Texts["sentText"] = "Envoyé"; // an entry without a formatter gives its text
    fr.AllPeersChip = [](std::string_view count) { return "Tous (" + std::string(count) + ")"; };
    Translation frCA;
    frCA.Texts["cancelBtn"] = "Annuler (CA)";
    auto overlay = bundles({ { "fr", fr }, { "fr-CA", frCA } });

    BasicCatalogScope ca("fr-CA", overlay);
    EXPECT_EQ(For(ca).Tag, "fr-CA");
    EXPECT_EQ(CancelBtn(ca), "Annuler (CA)");
    EXPECT_EQ(SendBtn(ca), "Envoyer"); // from the parent fr
    EXPECT_EQ(CopyBtn(ca), "Copy"); // from the English root
    EXPECT_EQ(AllPeersChip(ca, "3"), "Tous (3)");
    EXPECT_EQ(SentText(ca, "Ana"), "Envoyé");
    // "fr" has neither a formatter nor a text for this key, so the English pattern is filled
    // instead.
    EXPECT_EQ(DirIn(ca, "Ana"), "From Ana");

    // "fr-BE" matches "fr", so the chain never visits its sibling "fr-CA": "Annuler (CA)" is not
    // used and Cancel comes from English.
    BasicCatalogScope be("fr-BE", overlay);
    EXPECT_EQ(For(be).Tag, "fr");
    EXPECT_EQ(CancelBtn(be), "Cancel");
}

// An overlay that answers every question and records what it was asked.
class RecordingOverlay : public TranslationOverlay {
public:
    // One "tag key" entry for each plain lookup, in call order. It is mutable because the overlay
    // interface is const; format leaves it alone.
    mutable std::vector<std::string> asked;
    std::optional<std::string> text(std::string_view tag, std::string_view key) const override
    {
        asked.push_back(std::string(tag) + " " + std::string(key));
        // No text of its own, so the lookup goes on to the next source after being recorded.
        return std::nullopt;
    }
    std::optional<std::string> format(std::string_view tag, std::string_view key, std::string_view hourCycle,
        std::span<const std::string_view> args) const override
    {
        // Joins everything received with "|", so a single comparison checks the values and their
        // order.
        std::string out = std::string(tag) + "|" + std::string(key) + "|" + std::string(hourCycle);
        for (auto a : args)
            out += "|" + std::string(a);
        return out;
    }
};

TEST(CatalogOverlay, FormattersReceiveTagHourCycleAndArguments)
{
    // Kept under its concrete type so the test can still read and clear the record after the scope
    // shares the overlay.
    auto overlay = std::make_shared<RecordingOverlay>();
    BasicCatalogScope scope("zh-CN", overlay, "h23");
    EXPECT_EQ(
        SendingMultiProgress(scope, "2", "5", "photo.jpg", "40"), "zh-Hans|sendingMultiProgress|h23|2|5|photo.jpg|40");
    // The plain lookup asks the overlay about the matched tag before taking the built-in text.
    overlay->asked.clear();
    EXPECT_EQ(textFor(scope, PlainKey::sendBtn), "发送");
    // Exactly one question: the built-in "zh-Hans" text ends the lookup, so neither "zh" nor the
    // root is asked about.
    EXPECT_EQ(overlay->asked, std::vector<std::string> { "zh-Hans sendBtn" });
}

// A scope that counts how often each value is read, as a view's dependency tracking would.
class CountingScope : public CatalogScope {
public:
    // Mutable because the getters are const. Plain ints are enough as this scope is used from one
    // thread.
    mutable int languageReads { 0 }, overlayReads { 0 }, hourCycleReads { 0 };
    std::string preferredLanguage() const override
    {
        ++languageReads;
        return "zh";
    }
    std::shared_ptr<const TranslationOverlay> overlay() const override
    {
        ++overlayReads;
        return nullptr;
    }
    std::string hourCycle() const override
    {
        ++hourCycleReads;
        return "h12";
    }
    // Constant, since the values this scope returns do not change.
    std::uint64_t revision() const override { return 0; }
};

// A view showing only plain texts should not be redrawn when the hour cycle changes, so SendBtn
// must leave that value unread. It reads language and overlay once each; building a full Messages
// with For does read the hour cycle.
TEST(CatalogScopeReads, PlainTextsDoNotDependOnTheHourCycle)
{
    CountingScope scope;
    EXPECT_EQ(SendBtn(scope), "发送");
    EXPECT_EQ(scope.languageReads, 1);
    EXPECT_EQ(scope.overlayReads, 1);
    EXPECT_EQ(scope.hourCycleReads, 0);
    EXPECT_EQ(For(scope).HourCycle, "h12");
    EXPECT_EQ(scope.hourCycleReads, 1);
}

// Nothing looked up earlier may stick to the scope: the same SendBtn call goes from "Send" to the
// built-in Chinese to the overlay's text. Each setter must raise the revision, including the hour
// cycle, which changes no text here.
TEST(CatalogScopeReads, ChangesShowOnTheNextLookupAndBumpTheRevision)
{
    BasicCatalogScope scope;
    auto r0 = scope.revision();
    EXPECT_EQ(SendBtn(scope), "Send");
    scope.setPreferredLanguage("zh-CN");
    auto r1 = scope.revision();
    EXPECT_GT(r1, r0);
    EXPECT_EQ(SendBtn(scope), "发送");
    Translation zh;
    zh.Texts["sendBtn"] = "发出";
    scope.setOverlay(bundles({ { "zh-Hans", zh } }));
    EXPECT_GT(scope.revision(), r1);
    EXPECT_EQ(SendBtn(scope), "发出");
    auto r2 = scope.revision();
    scope.setHourCycle("h23");
    EXPECT_GT(scope.revision(), r2);
}

TEST(CatalogRegistries, AreEmptyAndConsultedBetweenOverlayAndBuiltins)
{
    EXPECT_TRUE(catalogRegistries().translations.empty());
    EXPECT_TRUE(catalogRegistries().plainTexts.empty());

    // A local registry passed in by hand, so the shared one checked above stays empty for the
    // other tests.
    CatalogRegistries reg;
    Translation zh;
    zh.Texts["sendBtn"] = "registry send";
    zh.DirIn = [](std::string_view peer) { return "registry from " + std::string(peer); };
    reg.translations["zh-Hans"] = zh;
    // A list with one slot per PlainKey; only the copyBtn slot is filled.
    PlainTexts zhList;
    zhList[static_cast<std::size_t>(PlainKey::copyBtn)] = "registry copy";
    reg.plainTexts["zh-Hans"] = zhList;

    // The temporary scope ends with this statement, so m has to carry what the later lookups need.
    Messages m = For(BasicCatalogScope("zh-CN"));
    EXPECT_EQ(m.text(PlainKey::sendBtn, reg), "registry send");
    EXPECT_EQ(m.text(PlainKey::copyBtn, reg), "registry copy");
    EXPECT_EQ(m.text(PlainKey::shareBtn, reg), "分享"); // an empty list entry counts as absent
    std::array<std::string_view, 1> peer { "Ana" };
    EXPECT_EQ(m.format(FormattedKey::dirIn, peer, reg), "registry from Ana");
    // The registry entry has a formatter for dirIn but none for dirOut, so this key falls through
    // to the built-in pattern.
    EXPECT_EQ(m.format(FormattedKey::dirOut, peer, reg), "发给 Ana");

    // The overlay still comes first.
    Translation over;
    over.Texts["sendBtn"] = "overlay send";
    m.Overlay = bundles({ { "zh-Hans", over } });
    EXPECT_EQ(m.text(PlainKey::sendBtn, reg), "overlay send");
}

// Readers look texts up while a writer keeps switching language and overlay. What is checked is
// that every answer is a whole, valid text, not which one a reader gets at a given moment.
TEST(CatalogConcurrency, LookupsRunFromManyThreadsWhileTheScopeChanges)
{
    BasicCatalogScope scope("en");
    std::atomic<bool> stop { false };
    std::thread writer([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            // Even rounds set English, odd rounds Chinese.
            scope.setPreferredLanguage(i % 2 ? "zh-CN" : "en");
            Translation zh;
            zh.Texts["sendBtn"] = "发出";
            scope.setOverlay(bundles({ { "zh-Hans", zh } }));
        }
    });
    std::vector<std::thread> readers;
    // Shared by the readers, hence atomic; the result is checked once, after all threads have
    // ended.
    std::atomic<int> bad { 0 };
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                auto s = SendBtn(scope);
                auto chip = AllPeersChip(scope, "2");
                // The setters are separate calls, so a lookup can fall between them; Chinese with
                // and without the overlay are both accepted. The two texts are not compared with
                // each other, because the language may change between the two lookups.
                if ((s != "Send" && s != "发出" && s != "发送") || (chip != "All (2)" && chip != "全部 (2)"))
                    ++bad;
            }
        });
    }
    for (auto& r : readers)
        r.join();
    // Set only after the readers are done, so the writer stops early if rounds remain. It must be
    // joined before scope and stop go out of scope.
    stop = true;
    writer.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
