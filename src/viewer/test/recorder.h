// Records what a viewer client reports through its callbacks, in order, with waits on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "viewer/client.h"

namespace viewer::testing {

using Clock = std::chrono::steady_clock;

// Events read "ws:up:<text>", "ws:down:<text>", "unauthorized", "state:<text>", "end:<reason>",
// "clipboard:<text>", "monitors:<count>:<active>:<WxH of the first>", "file:<text>" and
// "file-error:<text>"; device lists, statistics and frames are kept apart.
class Recorder {
 public:
  viewer::Callbacks Callbacks() {
    viewer::Callbacks cb;
    cb.on_ws_state = [this](bool up, const std::string& t) {
      Add("ws:" + std::string(up ? "up:" : "down:") + t);
    };
    cb.on_devices = [this](const std::vector<protocol::DeviceInfo>& ds) {
      std::lock_guard<std::mutex> lock(mu_);
      devices_ = ds;
      cv_.notify_all();
    };
    cb.on_unauthorized = [this] { Add("unauthorized"); };
    cb.on_session_state = [this](const std::string& t) { Add("state:" + t); };
    cb.on_session_end = [this](const std::string& t) { Add("end:" + t); };
    cb.on_clipboard = [this](const std::string& t) { Add("clipboard:" + t); };
    cb.on_monitors = [this](const std::vector<protocol::MonitorInfo>& ms, int active) {
      Add("monitors:" + std::to_string(ms.size()) + ":" + std::to_string(active) + ":" +
          (ms.empty() ? "" : std::to_string(ms[0].width) + "x" + std::to_string(ms[0].height)));
    };
    cb.on_stats = [this](int fps, int64_t rtt) {
      std::lock_guard<std::mutex> lock(mu_);
      stats_.push_back({fps, rtt});
      cv_.notify_all();
    };
    cb.on_file_status = [this](const std::string& t, bool err) {
      Add(std::string(err ? "file-error:" : "file:") + t);
    };
    cb.on_frame = [this](const uint8_t* px, int w, int h) {
      std::lock_guard<std::mutex> lock(mu_);
      if (frames_++ == 0) first_frame_ = Clock::now();
      if (frames_ % 10 == 1) {
        last_.assign(reinterpret_cast<const char*>(px), size_t(w) * h * 4);
        width_ = w;
        height_ = h;
      }
      cv_.notify_all();
    };
    return cb;
  }

  // The first event at or after index `from` that starts with prefix.
  std::optional<std::string> WaitFor(const std::string& prefix, std::chrono::milliseconds limit,
                                     size_t from = 0) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      for (size_t i = from; i < events_.size(); ++i) {
        if (events_[i].rfind(prefix, 0) == 0) {
          found = events_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_.size();
  }
  // When the first event at or after from that starts with prefix came; nothing before it.
  std::optional<Clock::time_point> TimeOf(const std::string& prefix, size_t from = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = from; i < events_.size(); ++i) {
      if (events_[i].rfind(prefix, 0) == 0) return times_[i];
    }
    return std::nullopt;
  }
  size_t CountOf(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::vector<protocol::DeviceInfo> Devices() {
    std::lock_guard<std::mutex> lock(mu_);
    return devices_;
  }
  std::string Events() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string s;
    for (const auto& e : events_) s += e + "\n";
    return s;
  }
  std::optional<protocol::DeviceInfo> WaitOnline(const std::string& name,
                                                 std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<protocol::DeviceInfo> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& d : devices_) {
        if (d.name == name && d.online) found = d;
      }
      return found.has_value();
    });
    return found;
  }
  bool WaitFrames(int64_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return frames_ >= n; });
  }
  int64_t Frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }
  Clock::time_point FirstFrame() {
    std::lock_guard<std::mutex> lock(mu_);
    return first_frame_;
  }
  void ResetFrames() {
    std::lock_guard<std::mutex> lock(mu_);
    frames_ = 0;
  }
  // Mean of the blue, green and red bytes over the columns [x0, x1) of the kept picture.
  double Mean(int x0, int x1) {
    std::lock_guard<std::mutex> lock(mu_);
    if (last_.empty()) return -1;
    double sum = 0;
    int64_t n = 0;
    for (int y = 0; y < height_; y += 4) {
      for (int x = x0; x < x1; x += 4) {
        const size_t at = (size_t(y) * width_ + x) * 4;
        sum += uint8_t(last_[at]) + uint8_t(last_[at + 1]) + uint8_t(last_[at + 2]);
        n += 3;
      }
    }
    return sum / n;
  }
  std::pair<int, int> Size() {
    std::lock_guard<std::mutex> lock(mu_);
    return {width_, height_};
  }
  bool WaitStats(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return stats_.size() >= n; });
  }
  std::vector<std::pair<int, int64_t>> Stats() {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
  }

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
    times_.push_back(Clock::now());
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<Clock::time_point> times_;
  std::vector<protocol::DeviceInfo> devices_;
  std::vector<std::pair<int, int64_t>> stats_;
  int64_t frames_ = 0;
  Clock::time_point first_frame_;
  std::string last_;
  int width_ = 0, height_ = 0;
};

}  // namespace viewer::testing
