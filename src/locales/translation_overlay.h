// Translation overlays: per-language texts and formatters that the platform supplies at run time
// and that take precedence over the built-in catalog, keyed by the catalog's message keys.
#pragma once

#include "locales/catalog_gen.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvi {

// What a lookup asks of an overlay. Each question is about one language tag exactly; the catalog
// walks the parent chain itself. Implementations must allow calls from several threads.
class TranslationOverlay {
public:
    virtual ~TranslationOverlay() = default;

    // The overlay's text for a key in exactly this language, if it has an entry.
    virtual std::optional<std::string> text(std::string_view tag, std::string_view key) const = 0;

    // The overlay's rendering of a formatted message for exactly this language: its formatter's
    // output, or the entry's plain text when the entry has no formatter; nullopt without an entry.
    // `args` holds one value per parameter, in the message's parameter order.
    virtual std::optional<std::string> format(std::string_view tag, std::string_view key, std::string_view hourCycle,
        std::span<const std::string_view> args) const = 0;

    // Languages the overlay adds to the built-in ones for language matching.
    virtual std::vector<std::string> languages() const { return {}; }
};

// An overlay made of one `Translation` bundle per language tag; every tag it holds also takes part
// in language matching. Immutable once built, so it is safe to share between threads.
class TranslationBundleOverlay final : public TranslationOverlay {
public:
    explicit TranslationBundleOverlay(std::map<std::string, Translation, std::less<>> bundles);

    std::optional<std::string> text(std::string_view tag, std::string_view key) const override;
    std::optional<std::string> format(std::string_view tag, std::string_view key, std::string_view hourCycle,
        std::span<const std::string_view> args) const override;
    std::vector<std::string> languages() const override;

private:
    std::map<std::string, Translation, std::less<>> bundles_;
};

// A bundle's rendering of formatted message `key`: its formatter if set, else its text for the key.
std::optional<std::string> formatWithTranslation(
    const Translation& translation, FormattedKey key, std::span<const std::string_view> args);

} // namespace zelvi
