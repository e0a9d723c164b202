// The catalog's own registries of extra languages: `Translation` bundles and complete plain-text
// lists, keyed by language tag. The program registers nothing, so both stay empty; lookups still
// consult them, between the overlay and the built-in texts, so that a bundle compiled in later
// takes part without touching the lookup.
#pragma once

#include "locales/catalog_gen.h"

#include <array>
#include <map>
#include <string>

namespace zelvi {

using PlainTexts = std::array<std::string, kPlainCount>;

struct CatalogRegistries {
    std::map<std::string, Translation, std::less<>> translations;
    // A list's empty entries count as absent.
    std::map<std::string, PlainTexts, std::less<>> plainTexts;
};

// The registries the catalog uses: both empty, immutable, safe to read from any thread.
const CatalogRegistries& catalogRegistries();

} // namespace zelvi
