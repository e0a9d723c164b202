/*
 * Turns a message key into display text for a scope. `For` and `textFor` match a language tag
 * once, against the same overlay that is then stored beside it; `text` and `format` walk from that
 * tag up its parents. At each tag they ask the overlay, then the registries, then the built-in
 * tables, so a closer language beats a higher-ranking source. Pseudo-locales skip the walk and
 * transform the built-in English.
 */
#include "locales/messages.h"

#include "locales/language_match.h"
#include "locales/pseudo_locale.h"

#include <cassert>
#include <optional>
#include <vector>

namespace zelvi {

namespace {

// CLDR parent chains are a handful of steps long; the bound only guarantees that a lookup ends
// at the root even if a parent rule ever cycled.
constexpr int kMaxChainSteps = 8;

// The comparison is exact, with no parent fallback: the walks in `text` and `format` supply that,
// one tag at a time. The index is what `builtinText` and `builtinPattern` take.
std::optional<std::size_t> builtinIndex(std::string_view tag)
{
    auto langs = builtinLanguages();
    for (std::size_t i = 0; i < langs.size(); ++i)
        if (langs[i] == tag)
            return i;
    return std::nullopt;
}

// Relies on English being the first built-in language, as does index 0 in the lookups below.
std::string_view rootTag()
{
    return builtinLanguages().front();
}

// The registries' plain text for a tag, if they have a non-empty one.
std::optional<std::string> registryText(const CatalogRegistries& registries, std::string_view tag, PlainKey key)
{
    if (auto t = registries.translations.find(tag); t != registries.translations.end()) {
        if (auto e = t->second.Texts.find(plainKeyName(key)); e != t->second.Texts.end())
            return e->second;
    }
    if (auto l = registries.plainTexts.find(tag); l != registries.plainTexts.end()) {
        const std::string& s = l->second[static_cast<std::size_t>(key)];
        if (!s.empty())
            return s;
    }
    return std::nullopt;
}

// A negative `arg` marks a literal; any other value indexes `args`, and an index past the end adds
// nothing. The pieces "To " and argument 0 give "To Bo" for the argument "Bo".
std::string fill(std::span<const PatternPiece> pattern, std::span<const std::string_view> args)
{
    std::string out;
    for (const auto& p : pattern) {
        if (p.arg < 0)
            out += p.literal;
        else if (static_cast<std::size_t>(p.arg) < args.size())
            out += args[static_cast<std::size_t>(p.arg)];
    }
    return out;
}

// The pieces are views, not copies, so the pattern's text and the argument values must outlive the
// result.
std::vector<PseudoPiece> pseudoPieces(std::span<const PatternPiece> pattern, std::span<const std::string_view> args)
{
    std::vector<PseudoPiece> pieces;
    for (const auto& p : pattern) {
        if (p.arg < 0)
            pieces.push_back({ p.literal, false });
        else if (static_cast<std::size_t>(p.arg) < args.size())
            pieces.push_back({ args[static_cast<std::size_t>(p.arg)], true });
    }
    return pieces;
}

std::string markedEnglish(std::span<const PatternPiece> pattern, std::span<const std::string_view> args)
{
    std::string out;
    for (const auto& p : pseudoPieces(pattern, args)) {
        if (p.argument) {
            out += kArgumentBegin;
            out += p.text;
            out += kArgumentEnd;
        } else {
            out += p.text;
        }
    }
    return out;
}

std::string matchedTag(const CatalogScope& scope, const std::shared_ptr<const TranslationOverlay>& overlay)
{
    std::string preferred = scope.preferredLanguage();
    // An empty preference becomes the root tag before matching, so an overlay's languages cannot
    // change what "no preference" means.
    if (preferred.empty())
        preferred = rootTag();
    if (overlay) {
        auto extra = overlay->languages();
        return matchLanguage(preferred, extra);
    }
    return matchLanguage(preferred);
}

} // namespace

std::string Messages::text(PlainKey key, const CatalogRegistries& registries) const
{
    assert(static_cast<std::size_t>(key) < kPlainCount);
    const std::string_view english = builtinText(0, key);
    // `Pseudo` is tested before the tag, so the source stays untransformed even when `Tag` is a
    // pseudo-locale. A plain text has no arguments, hence no markers.
    if (Pseudo)
        return std::string(english);
    if (isPseudoLocale(Tag)) {
        const PseudoPiece piece { english, false };
        return pseudoLocalizePieces(Tag, std::span(&piece, 1));
    }

    const std::string_view keyName = plainKeyName(key);
    std::string t = Tag;
    // An empty tag is the root and ends the walk. "en-IN" is asked for first, then "en-001", then
    // "en".
    for (int step = 0; step < kMaxChainSteps && !t.empty(); ++step) {
        if (Overlay) {
            if (auto s = Overlay->text(t, keyName))
                return *s;
        }
        if (auto s = registryText(registries, t, key))
            return *s;
        if (auto lang = builtinIndex(t)) {
            std::string_view s = builtinText(*lang, key);
            // An empty built-in text counts as untranslated, and the walk goes on to the parent.
            if (!s.empty())
                return std::string(s);
        }
        t = parentTag(t);
    }
    // The root: the overlay's or registries' English entry, else the built-in English text.
    if (Overlay) {
        // A walk that began at "zh-Hans" may never have visited English, so English entries in the
        // overlay and registries get their turn here, ahead of the built-in text.
        if (auto s = Overlay->text(rootTag(), keyName))
            return *s;
    }
    if (auto s = registryText(registries, rootTag(), key))
        return *s;
    return std::string(english);
}

std::string Messages::format(
    FormattedKey key, std::span<const std::string_view> args, const CatalogRegistries& registries) const
{
    assert(static_cast<std::size_t>(key) < kFormattedCount);
    // `fill` and `pseudoPieces` skip a missing argument silently, so this check is what reveals a
    // wrong count in debug builds.
    assert(args.size() == messageSpecs()[static_cast<std::size_t>(key)].params.size());
    const auto english = builtinPattern(0, key);
    if (Pseudo)
        return markedEnglish(english, args);
    if (isPseudoLocale(Tag)) {
        // Pieces rather than a marked string: an argument that itself contains a marker character
        // must still come out unchanged.
        auto pieces = pseudoPieces(english, args);
        return pseudoLocalizePieces(Tag, pieces);
    }

    const std::string_view keyName = messageSpecs()[static_cast<std::size_t>(key)].key;
    // One tag's answer from the two outer sources. A registry bundle without this message gives
    // nullopt, so the walk still reaches the built-in pattern for the same tag.
    auto fromOverlayOrRegistry = [&](std::string_view tag) -> std::optional<std::string> {
        if (Overlay) {
            if (auto s = Overlay->format(tag, keyName, HourCycle, args))
                return s;
        }
        if (auto t = registries.translations.find(tag); t != registries.translations.end())
            return formatWithTranslation(t->second, key, args);
        return std::nullopt;
    };

    std::string t = Tag;
    for (int step = 0; step < kMaxChainSteps && !t.empty(); ++step) {
        if (auto s = fromOverlayOrRegistry(t))
            return *s;
        // Unlike in `text`, the first built-in language met ends the walk, with no test for an
        // empty pattern.
        if (auto lang = builtinIndex(t))
            return fill(builtinPattern(*lang, key), args);
        t = parentTag(t);
    }
    if (auto s = fromOverlayOrRegistry(rootTag()))
        return *s;
    return fill(english, args);
}

Messages For(const CatalogScope& scope)
{
    Messages m;
    m.Overlay = scope.overlay();
    // Matching needs the overlay's languages, so `Overlay` must be set first.
    m.Tag = matchedTag(scope, m.Overlay);
    m.HourCycle = scope.hourCycle();
    return m;
}

std::string textFor(const CatalogScope& scope, PlainKey key)
{
    // `HourCycle` stays empty, which is harmless because `text` never reads it.
    Messages m;
    m.Overlay = scope.overlay();
    m.Tag = matchedTag(scope, m.Overlay);
    return m.text(key);
}

} // namespace zelvi
