// Page zoom in the steps browsers use (25 % to 500 %), for the zoom keys and
// Ctrl+wheel of the shell's windows. Pure; any thread.
#pragma once

namespace velmora::browsing {

inline constexpr double kDefaultZoom = 1.0;

// The next step above `level`, or the largest when there is none.
double zoom_in(double level);
// The next step below `level`, or the smallest when there is none.
double zoom_out(double level);

} // namespace velmora::browsing
