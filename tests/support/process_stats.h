// The test process's own thread count and resident memory, for soak tests (Linux; -1 elsewhere).
#pragma once

namespace test_support {

long ProcessThreads();
long ProcessRssKb();

}  // namespace test_support
