// Open connections in total and per remote address. A Slot is one accepted connection's place;
// it is given back when the last owner (the HTTP session, then the WebSocket session) lets it go.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/mutex.h"

namespace server {

class ConnLimits {
 public:
  class Slot {
   public:
    Slot(ConnLimits* limits, std::string address) : limits_(limits), address_(std::move(address)) {}
    ~Slot() { limits_->Release(address_); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    ConnLimits* limits_;
    std::string address_;
  };

  // Outlives every slot it hands out.
  ConnLimits(int total, int per_address) : total_max_(total), per_address_max_(per_address) {}
  ConnLimits(const ConnLimits&) = delete;
  ConnLimits& operator=(const ConnLimits&) = delete;

  // A slot, or null when the connection is over a limit.
  std::shared_ptr<Slot> Acquire(const std::string& address);

 private:
  void Release(const std::string& address);

  base::Mutex mu_;
  const int total_max_;
  const int per_address_max_;
  int total_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, int> by_address_ GUARDED_BY(mu_);
};

// File descriptors kept free of connections: the database, the log, the listener.
inline constexpr int kReservedDescriptors = 64;

// The total of open connections kept below a file limit (none: no limit) with
// kReservedDescriptors to spare, and at least 1.
int WithinFileLimit(int total, std::optional<int64_t> file_limit);
// The process's own limit of open files; none when it has none.
std::optional<int64_t> ProcessFileLimit();

}  // namespace server
