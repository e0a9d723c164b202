/*
 * Hands out one shared registries object, built on the first call.
 */
#include "locales/registries.h"

namespace zelvi {

const CatalogRegistries& catalogRegistries()
{
    static const CatalogRegistries registries;
    return registries;
}

} // namespace zelvi
