// Where a text is shown, as the catalog sees it: the user's preferred language, the translation
// overlay and the hour-cycle setting. The UI layer implements a scope per view and records each
// read as a dependency, so that a view re-renders when a value it read changes; code without a
// view uses the application's root scope.
#pragma once

#include "locales/translation_overlay.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zelvi {

class CatalogScope {
public:
    virtual ~CatalogScope() = default;

    // The preferred language as a BCP 47 tag; empty when the user has none.
    virtual std::string preferredLanguage() const = 0;
    // The current translation overlay; null when there is none.
    virtual std::shared_ptr<const TranslationOverlay> overlay() const = 0;
    // The locale's hour-cycle preference ("h12", "h23"...), handed to overlay formatters only.
    virtual std::string hourCycle() const = 0;

    // Changes whenever one of the three values above does, so that a holder of texts made for
    // this scope can tell whether they are stale without subscribing to each value.
    virtual std::uint64_t revision() const = 0;
};

// A scope whose values its owner sets: the root scope of background work, and tests. Safe to read
// from any thread while the owner writes.
class BasicCatalogScope final : public CatalogScope {
public:
    BasicCatalogScope() = default;
    explicit BasicCatalogScope(std::string preferredLanguage, std::shared_ptr<const TranslationOverlay> overlay = {},
        std::string hourCycle = {});

    std::string preferredLanguage() const override;
    std::shared_ptr<const TranslationOverlay> overlay() const override;
    std::string hourCycle() const override;
    std::uint64_t revision() const override { return revision_.load(std::memory_order_acquire); }

    void setPreferredLanguage(std::string tag);
    void setOverlay(std::shared_ptr<const TranslationOverlay> overlay);
    void setHourCycle(std::string hourCycle);

private:
    mutable std::mutex mu_;
    std::string preferred_;
    std::shared_ptr<const TranslationOverlay> overlay_;
    std::string hourCycle_;
    std::atomic<std::uint64_t> revision_ { 0 };
};

} // namespace zelvi
