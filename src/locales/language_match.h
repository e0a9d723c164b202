// Language matching for the catalog: which built-in or overlay language serves a preferred
// language, and the parent chain that lookups fall back along. Both follow CLDR through ICU
// (likely subtags, the locale matcher's distances and the locales' declared parents).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelvi {

// The languages the catalog supports, in order: "en" first, then "zh-Hans".
std::span<const std::string_view> supportedLanguages();

// True for the pseudo-locales "en-XA" (accented, lengthened English) and "ar-XB" (mirrored,
// right-to-left English), in any letter case and with "-" or "_".
bool isPseudoLocale(std::string_view tag);

// The catalog language for a preferred language tag. A pseudo-locale comes back as itself (in its
// canonical spelling). Otherwise a candidate, a supported language or one of `extra`, qualifies
// only when its language and script equal the preference's, with likely subtags filling in a
// missing script (so "zh-TW", being Traditional, does not qualify for "zh-Hans"); the closest
// qualifying candidate wins, and "en" when none qualifies. Cached; safe from any thread.
std::string matchLanguage(std::string_view preferred, std::span<const std::string> extra = {});

// The CLDR parent of a language tag: "en-IN" -> "en-001" -> "en" -> "", "zh-Hant-HK" -> "zh-Hant"
// -> "" (the root). The parent of a bare language and of the root is "". Cached; safe from any
// thread.
std::string parentTag(std::string_view tag);

} // namespace zelvi
