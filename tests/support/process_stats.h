// The test process's own thread count, resident memory and open file descriptors, for soak
// tests (Linux; -1 elsewhere).
#pragma once

namespace test_support {

long ProcessThreads();
long ProcessRssKb();
long ProcessFds();

}  // namespace test_support
