// Polling for a condition that another thread or process makes true.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// Polls cond every few milliseconds until it holds (true) or limit has passed (false).
bool Eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace test_support
