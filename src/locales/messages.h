// The message catalog's lookups: `For` a view scope gives the `Messages` of its language, whose
// `text` and named operations (`AllPeersChip`, `SendingMultiProgress`...) give the texts; `textFor`
// and the per-key accessors (`SearchingPeers(scope)`...) are the short forms. Every lookup yields a
// text: each fallback chain ends at the complete English root.
//
// The keys, the accessors, the `Translation` bundle and the built-in tables are generated from
// messages.toml into locales/catalog_gen.h.
#pragma once

#include "locales/catalog_gen.h"
#include "locales/catalog_scope.h"
#include "locales/registries.h"
#include "locales/translation_overlay.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zelvi {

// The context of one lookup.
struct Messages : MessagesOps<Messages> {
    std::string Tag; // the matched language tag: a catalog language, an overlay's, or a pseudo-locale
    std::string HourCycle; // the locale's hour-cycle preference, handed to overlay formatters only
    // Set only while rendering the English source for the pseudo-localiser: texts come back in
    // English untransformed, with each argument between kArgumentBegin and kArgumentEnd.
    bool Pseudo { false };
    std::shared_ptr<const TranslationOverlay> Overlay; // may be null

    // The plain text with this key.
    std::string text(PlainKey key) const { return text(key, catalogRegistries()); }
    // Formatted message `key` with one argument per parameter, in parameter order.
    std::string format(FormattedKey key, std::span<const std::string_view> args) const
    {
        return format(key, args, catalogRegistries());
    }

    // The same lookups over other registries than the catalog's own.
    std::string text(PlainKey key, const CatalogRegistries& registries) const;
    std::string format(
        FormattedKey key, std::span<const std::string_view> args, const CatalogRegistries& registries) const;
};

// The Messages for a scope: its overlay, its preferred language ("en" when it has none) matched
// against the catalog and the overlay's languages, and its hour-cycle preference.
Messages For(const CatalogScope& scope);

// The plain text for a scope. Reads the scope's overlay and language, not its hour cycle, so that
// a view showing plain texts does not depend on the locale settings.
std::string textFor(const CatalogScope& scope, PlainKey key);

} // namespace zelvi
