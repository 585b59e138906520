// How much of a progress bar is filled, without any toolkit: the Qt bar and the Windows one fill alike.
#pragma once

namespace ui {

// The filled part's width in pixels, of `width` pixels inside the bar's frame, for `position` between `min`
// and `max` (clamped to them); 0 when max does not exceed min or there is no width.
int filledWidth(int min, int max, int position, int width);

} // namespace ui
