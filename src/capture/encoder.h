// What the session manager needs of a video source: demand counting, a queue of encoded access
// units and, optionally, run-time reconfiguration. The FFmpeg-based encoder implements both
// faces; Reconfigurable is found at run time with dynamic_cast.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/mutex.h"

namespace capture {

// A bounded queue of byte sequences with one producer that never waits and consumers that wait
// for the next item, the queue's closing or a stop request, whichever comes first.
class ByteQueue {
 public:
  explicit ByteQueue(size_t capacity) : cap_(capacity) {}
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;

  // Adds the item unless the queue is full or closed; a refused item is dropped. True when queued.
  bool TryPush(std::string item) {
    {
      base::MutexLock lock(mu_);
      if (closed_ || items_.size() >= cap_) return false;
      items_.push_back(std::move(item));
    }
    cv_.NotifyOne();
    return true;
  }

  // The next item. Empty once stop is requested, or once the queue is closed and drained.
  std::optional<std::string> Pop(std::stop_token stop) {
    // The stop request wakes the wait under the lock, so it cannot fall between the waiter's
    // check and its sleep (condition_variable_any's own stop_token wait can lose it in
    // libstdc++ 12). Registered before locking: it runs at once if stop was already requested.
    std::stop_callback wake(stop, [this] {
      base::MutexLock lock(mu_);
      cv_.NotifyAll();
    });
    base::MutexLock lock(mu_);
    cv_.Wait(lock,
             [&]() REQUIRES(mu_) { return stop.stop_requested() || closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    std::string item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // No item is accepted afterwards; waiting consumers wake and drain what is left.
  void Close() {
    {
      base::MutexLock lock(mu_);
      closed_ = true;
    }
    cv_.NotifyAll();
  }

  bool Closed() const {
    base::MutexLock lock(mu_);
    return closed_;
  }
  size_t Size() const {
    base::MutexLock lock(mu_);
    return items_.size();
  }
  size_t Capacity() const { return cap_; }

 private:
  const size_t cap_;
  mutable base::Mutex mu_;
  base::CondVar cv_;
  std::deque<std::string> items_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// Encoded H.264 access units in Annex B form, one coded slice each.
using AccessUnitQueue = ByteQueue;

struct FrameSize {
  int width = 0;
  int height = 0;
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  // Adds one unit of demand; fails (leaving the demand unchanged) when FFmpeg cannot be found.
  virtual base::Error Acquire() = 0;
  // Removes one unit of demand; the child stops when none is left.
  virtual void Release() = 0;
  // The access units. The queue lives at least as long as the encoder.
  virtual std::shared_ptr<AccessUnitQueue> Output() = 0;
  virtual FrameSize ScreenSize() = 0;
  // Stops for good and waits for the supervisor to end.
  virtual void Close() = 0;
};

struct QualitySettings {
  int framerate = 0;
  int bitrate_kbps = 0;
};

class Reconfigurable {
 public:
  virtual ~Reconfigurable() = default;
  // The current frame rate and bit rate (kbit/s).
  virtual QualitySettings Quality() = 0;
  // New settings, clamped to 5..60 fps and 500..20000 kbit/s; a change restarts the child.
  virtual void SetQuality(int framerate, int bitrate_kbps) = 0;
  // The monitor to capture; width and height are kept when either is 0 or less.
  virtual void SetMonitorRegion(int index, int x, int y, int width, int height) = 0;
};

// Optional face of an encoder: a key picture as soon as possible, for a viewer that has just begun
// to receive and cannot decode until one comes.
class KeyframeSource {
 public:
  virtual ~KeyframeSource() = default;
  // Asks for a key picture unless one was queued at or after `since` (the viewer has that one),
  // or the next picture will be one anyway.
  virtual void RequestKeyframe(std::chrono::steady_clock::time_point since) = 0;
};

}  // namespace capture
