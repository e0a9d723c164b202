#include "locales/language_match.h"

#include "locales/catalog_gen.h"

#include <unicode/localematcher.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zelvi {

namespace {

// Distinct preferences and overlay language sets are few; the bound only keeps a caller that
// feeds ever new tags from growing the caches without end.
constexpr std::size_t kCacheLimit = 256;

// A small map guarded by a mutex, emptied when it reaches kCacheLimit.
class StringCache {
public:
    std::optional<std::string> find(const std::string& key)
    {
        std::lock_guard lock(mu_);
        auto it = map_.find(key);
        if (it == map_.end())
            return std::nullopt;
        return it->second;
    }
    void put(std::string key, std::string value)
    {
        std::lock_guard lock(mu_);
        if (map_.size() >= kCacheLimit)
            map_.clear();
        map_.insert_or_assign(std::move(key), std::move(value));
    }

private:
    std::mutex mu_;
    std::unordered_map<std::string, std::string> map_;
};

StringCache& matchCache()
{
    static StringCache cache;
    return cache;
}

StringCache& parentCache()
{
    static StringCache cache;
    return cache;
}

std::string withHyphens(std::string_view tag)
{
    std::string out(tag);
    for (char& c : out)
        if (c == '_')
            c = '-';
    return out;
}

std::optional<icu::Locale> parseTag(std::string_view tag)
{
    std::string t = withHyphens(tag);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = icu::Locale::forLanguageTag(icu::StringPiece(t.data(), static_cast<int32_t>(t.size())), status);
    if (U_FAILURE(status) || loc.isBogus())
        return std::nullopt;
    return loc;
}

icu::Locale maximized(const icu::Locale& loc)
{
    icu::Locale out = loc;
    UErrorCode status = U_ZERO_ERROR;
    out.addLikelySubtags(status);
    return U_SUCCESS(status) ? out : loc;
}

std::string toTag(const char* localeId)
{
    if (localeId == nullptr || *localeId == '\0' || std::strcmp(localeId, "root") == 0)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    std::string tag = icu::Locale(localeId).toLanguageTag<std::string>(status);
    if (U_FAILURE(status) || tag == "und")
        return {};
    return tag;
}

std::string resourceString(UResourceBundle* bundle, const char* key)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    const UChar* s = ures_getStringByKey(bundle, key, &len, &status);
    if (U_FAILURE(status))
        return {};
    std::string out;
    icu::UnicodeString(s, len).toUTF8String(out);
    return out;
}

// The locale that ICU's data files an alias under (zh_TW -> zh_Hant_TW), else the id itself.
std::string resolvedAlias(const std::string& id)
{
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* bundle = ures_open(nullptr, id.c_str(), &status);
    std::string out = id;
    // A plain success (no fallback warning) that names another locale is an alias.
    if (status == U_ZERO_ERROR) {
        UErrorCode actualStatus = U_ZERO_ERROR;
        const char* actual = ures_getLocaleByType(bundle, ULOC_ACTUAL_LOCALE, &actualStatus);
        if (U_SUCCESS(actualStatus) && actual != nullptr && *actual != '\0')
            out = actual;
    }
    if (bundle != nullptr)
        ures_close(bundle);
    return out;
}

// The parent of an ICU locale id: the locale data's declared parent where CLDR names one (en_IN ->
// en_001, zh_Hant -> root), else the id truncated by one subtag. An alias is resolved first, so
// that zh_TW falls back like zh_Hant_TW.
std::string parentId(const std::string& requested)
{
    const std::string id = resolvedAlias(requested);
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* bundle = ures_openDirect(nullptr, id.c_str(), &status);
    if (bundle != nullptr) {
        std::string declared = U_SUCCESS(status) ? resourceString(bundle, "%%Parent") : std::string();
        ures_close(bundle);
        if (!declared.empty())
            return declared;
    }
    char buf[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode truncStatus = U_ZERO_ERROR;
    uloc_getParent(id.c_str(), buf, sizeof buf, &truncStatus);
    if (U_FAILURE(truncStatus))
        return {};
    return buf;
}

bool sameLanguageAndScript(const icu::Locale& a, const icu::Locale& b)
{
    return std::strcmp(a.getLanguage(), b.getLanguage()) == 0 && std::strcmp(a.getScript(), b.getScript()) == 0;
}

std::string computeMatch(std::string_view preferred, std::span<const std::string> extra)
{
    const std::string fallback(supportedLanguages().front());
    auto pref = parseTag(preferred);
    if (!pref)
        return fallback;
    const icu::Locale prefMax = maximized(*pref);

    std::vector<std::string> tags;
    for (auto t : supportedLanguages())
        tags.emplace_back(t);
    for (const auto& t : extra)
        tags.push_back(t);

    std::vector<std::string> qualifyingTags;
    std::vector<icu::Locale> qualifying;
    for (const auto& tag : tags) {
        auto cand = parseTag(tag);
        if (!cand || !sameLanguageAndScript(prefMax, maximized(*cand)))
            continue;
        // The exact tag beats every other candidate, even one the matcher finds equally close.
        if (*cand == *pref)
            return tag;
        qualifyingTags.push_back(tag);
        qualifying.push_back(*cand);
    }
    if (qualifying.empty())
        return fallback;
    if (qualifying.size() == 1)
        return qualifyingTags.front();

    // Same language and script: the matcher ranks by region closeness (equal region first, then
    // regions that share a CLDR parent such as en-001), keeping list order among equals.
    UErrorCode status = U_ZERO_ERROR;
    icu::LocaleMatcher matcher = icu::LocaleMatcher::Builder()
                                     .setSupportedLocales(qualifying.begin(), qualifying.end())
                                     .setNoDefaultLocale()
                                     .build(status);
    if (U_FAILURE(status))
        return qualifyingTags.front();
    icu::LocaleMatcher::Result result = matcher.getBestMatchResult(*pref, status);
    int32_t index = result.getSupportedIndex();
    if (U_FAILURE(status) || index < 0 || static_cast<std::size_t>(index) >= qualifyingTags.size())
        return qualifyingTags.front();
    return qualifyingTags[static_cast<std::size_t>(index)];
}

} // namespace

std::span<const std::string_view> supportedLanguages()
{
    return builtinLanguages();
}

bool isPseudoLocale(std::string_view tag)
{
    std::string t = withHyphens(tag);
    for (char& c : t)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return t == "en-xa" || t == "ar-xb";
}

std::string matchLanguage(std::string_view preferred, std::span<const std::string> extra)
{
    if (isPseudoLocale(preferred))
        return preferred[0] == 'e' || preferred[0] == 'E' ? "en-XA" : "ar-XB";

    std::string key(preferred);
    for (const auto& t : extra) {
        key.push_back('\x1f');
        key += t;
    }
    if (auto hit = matchCache().find(key))
        return *hit;
    std::string out = computeMatch(preferred, extra);
    matchCache().put(std::move(key), out);
    return out;
}

std::string parentTag(std::string_view tag)
{
    if (tag.empty())
        return {};
    std::string key(tag);
    if (auto hit = parentCache().find(key))
        return *hit;
    std::string out;
    if (auto loc = parseTag(tag))
        out = toTag(parentId(loc->getName()).c_str());
    parentCache().put(std::move(key), out);
    return out;
}

} // namespace zelvi
