// What the network layer's connections share: the handlers, their pools, the limits and the
// live WebSocket sessions. Included only by the network layer's own translation units.
#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/log_throttle.h"
#include "conn_limits.h"
#include "net_server.h"

namespace server::internal {

// A refused connection or a failed accept is logged at most once per interval.
inline constexpr auto kAcceptLogInterval = std::chrono::seconds(10);

// A live WebSocket session, so Stop can close it.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void CloseFromServer() = 0;
};

class Registry {
 public:
  uint64_t Add(std::weak_ptr<Closable> s) {
    std::lock_guard<std::mutex> lock(mu_);
    uint64_t id = next_++;
    live_[id] = std::move(s);
    return id;
  }
  void Remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    live_.erase(id);
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return live_.size();
  }
  std::vector<std::shared_ptr<Closable>> Snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::shared_ptr<Closable>> out;
    for (const auto& [id, w] : live_) {
      if (auto s = w.lock()) out.push_back(std::move(s));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  uint64_t next_ = 1;
  std::unordered_map<uint64_t, std::weak_ptr<Closable>> live_;
};

struct Shared {
  Shared(int max_connections, int max_connections_per_address)
      : limits(max_connections, max_connections_per_address) {}

  HttpHandler http;
  SlowTarget slow;
  boost::asio::thread_pool* hashing = nullptr;
  std::atomic<int> hashing_queued{0};
  int hashing_queue = 0;
  std::chrono::milliseconds header_timeout{10000};
  std::chrono::milliseconds request_timeout{30000};
  ConnLimits limits;
  base::LogThrottle refused_log{kAcceptLogInterval, 1};
  std::shared_ptr<SocketHandler> sockets;
  boost::asio::thread_pool* handlers = nullptr;
  std::chrono::milliseconds ping_interval{30000};
  bool tls = false;
  Registry registry;
};

}  // namespace server::internal
