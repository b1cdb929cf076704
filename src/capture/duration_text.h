// Durations printed the way the log shows them everywhere: "1.5s", "250ms", "2m3s", "0s".
#pragma once

#include <chrono>
#include <string>

namespace capture {

std::string DurationText(std::chrono::nanoseconds d);

}  // namespace capture
