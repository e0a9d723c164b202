/*
 * Picks one of two fixed sets of sizes by the kind of input.
 */
#include "ui/ui_metrics.h"

namespace zelvi {

uiMetrics metricsFor(bool touch, bool compact)
{
    // Tested first, so touch wins over `compact`: (true, true) still gives pad 16, while (false,
    // true) gives 12.
    if (touch) {
        return uiMetrics { .touch = true,
            .pad = 16,
            .titleSize = 17,
            .bodySize = 15,
            .subSize = 13,
            .pillPadV = 9,
            .pillPadH = 14,
            .iconBtnSz = 36 };
    }
    return uiMetrics { .touch = false,
        .pad = compact ? 12.0f : 16.0f,
        .titleSize = 15,
        .bodySize = 13,
        .subSize = 12,
        .pillPadV = 6,
        .pillPadH = 12,
        .iconBtnSz = 28 };
}

} // namespace zelvi
