#include "conn_limits.h"

#include <algorithm>
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>

#include "base/mutex.h"
#endif

namespace server {

std::shared_ptr<ConnLimits::Slot> ConnLimits::Acquire(const std::string& address) {
  base::MutexLock lock(mu_);
  if (total_ >= total_max_) return nullptr;
  int& n = by_address_[address];
  if (n >= per_address_max_) return nullptr;
  ++n;
  ++total_;
  return std::make_shared<Slot>(this, address);
}

void ConnLimits::Release(const std::string& address) {
  base::MutexLock lock(mu_);
  --total_;
  auto it = by_address_.find(address);
  if (it != by_address_.end() && --it->second <= 0) by_address_.erase(it);
}

int WithinFileLimit(int total, std::optional<int64_t> file_limit) {
  if (!file_limit) return total;
  return static_cast<int>(
      std::min<int64_t>(total, std::max<int64_t>(1, *file_limit - kReservedDescriptors)));
}

std::optional<int64_t> ProcessFileLimit() {
#if __has_include(<sys/resource.h>)
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    return static_cast<int64_t>(rl.rlim_cur);
  }
#endif
  return std::nullopt;
}

}  // namespace server
