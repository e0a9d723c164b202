/*
 * Answers overlay lookups from a map of bundles, one exact tag at a time. A missing bundle or
 * entry gives nullopt, which lets the caller's walk try its next source. Formatted messages go
 * through `formatWithTranslation`, which the catalog also uses for its registries, so both kinds
 * of bundle render alike.
 */
#include "locales/translation_overlay.h"

namespace zelvi {

TranslationBundleOverlay::TranslationBundleOverlay(std::map<std::string, Translation, std::less<>> bundles)
    : bundles_(std::move(bundles))
{
}

std::optional<std::string> TranslationBundleOverlay::text(std::string_view tag, std::string_view key) const
{
    auto bundle = bundles_.find(tag);
    if (bundle == bundles_.end())
        return std::nullopt;
    auto entry = bundle->second.Texts.find(key);
    if (entry == bundle->second.Texts.end())
        return std::nullopt;
    return entry->second;
}

std::optional<std::string> TranslationBundleOverlay::format(std::string_view tag, std::string_view key,
    std::string_view /*hourCycle*/, std::span<const std::string_view> args) const
{
    // A bundle's formatters take only the message's parameters; the hour cycle is for overlays
    // whose formatters render times themselves.
    auto bundle = bundles_.find(tag);
    if (bundle == bundles_.end())
        return std::nullopt;
    // The key arrives as a name, while the bundle's formatters are chosen by enum value; a name
    // that is no formatted message counts as absent.
    auto m = formattedKeyOf(key);
    if (!m)
        return std::nullopt;
    return formatWithTranslation(bundle->second, *m, args);
}

std::vector<std::string> TranslationBundleOverlay::languages() const
{
    std::vector<std::string> out;
    out.reserve(bundles_.size());
    for (const auto& [tag, bundle] : bundles_)
        out.push_back(tag);
    return out;
}

std::optional<std::string> formatWithTranslation(
    const Translation& translation, FormattedKey key, std::span<const std::string_view> args)
{
    if (auto out = callTranslation(translation, key, args))
        return out;
    // Without formatter output, the entry's text is returned as it stands: `args` are not filled
    // in.
    auto entry = translation.Texts.find(messageSpecs()[static_cast<std::size_t>(key)].key);
    if (entry == translation.Texts.end())
        return std::nullopt;
    return entry->second;
}

} // namespace zelvi
