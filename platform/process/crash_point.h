#pragma once
// Named steps at which a trial run can kill its own process, as a kill -9 at that
// moment would. The shipped program has no such hook: here crashPoint does nothing, and
// only the test binaries built with VOD_CRASH_POINTS (crash_point_hook.cpp) replace it
// with one that raises SIGKILL when VOD_CRASH_AT names the step.
#include <string_view>

namespace platform {

void crashPoint(std::string_view step);

}  // namespace platform
