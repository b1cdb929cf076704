#include "worker.h"

#include <algorithm>
#include <utility>

namespace server {

Workers::Workers(int threads) : runner_(nullptr, std::max(1, threads)) {}

Workers::~Workers() { Stop(); }

bool Workers::Post(std::function<void()> task) {
  if (stopping_.load()) return false;
  return runner_.Post(std::move(task)) != 0;
}

void Workers::Stop() {
  stopping_.store(true);
  // The runner itself drops what has not run when it stops; what is queued is run first here.
  runner_.Drain();
  runner_.Stop();
}

}  // namespace server
