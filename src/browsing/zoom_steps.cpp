#include "browsing/zoom_steps.hpp"

#include <array>

namespace velmora::browsing {
namespace {

constexpr std::array<double, 17> kSteps = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                           1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0};
// The web view hands back a level as a float may hold it: a step is reached
// when within this of it.
constexpr double kSameLevel = 0.001;

} // namespace

double zoom_in(double level) {
    for (double step : kSteps)
        if (step > level + kSameLevel) return step;
    return kSteps.back();
}

double zoom_out(double level) {
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it)
        if (*it < level - kSameLevel) return *it;
    return kSteps.front();
}

} // namespace velmora::browsing
