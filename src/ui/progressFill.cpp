#include "ui/progressFill.h"

#include <algorithm>
#include <cstdint>

namespace ui {

int filledWidth(int min, int max, int position, int width) {
    if (max <= min || width <= 0)
        return 0;
    // In 64 bits: a count of two thousand million records times the width does not fit an int.
    const std::int64_t range = std::int64_t(max) - min;
    const std::int64_t done = std::clamp<std::int64_t>(std::int64_t(position) - min, 0, range);
    return int(done * width / range);
}

} // namespace ui
