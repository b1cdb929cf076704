// A host-shaped answerer and a viewer-shaped offerer wired to each other in one process, and
// the media helpers the end-to-end tests share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/rtc.h"
#include "tests/support/media.h"
#include "tests/support/process_stats.h"

namespace rtc::test {

using namespace std::chrono_literals;

Configuration Loopback(const std::string& address = "127.0.0.1");

// Records states reported by a handler and lets a test wait for one.
template <typename S>
class StateLog {
 public:
  void Add(S s) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      states_.push_back(s);
    }
    cv_.notify_all();
  }
  bool WaitFor(S s, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (S x : states_) {
        if (x == s) return true;
      }
      return false;
    });
  }
  std::vector<S> All() {
    std::lock_guard<std::mutex> lock(mu_);
    return states_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<S> states_;
};

// A counter a test can wait on.
class Counter {
 public:
  void Add(int n = 1) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      value_ += n;
    }
    cv_.notify_all();
  }
  bool WaitAtLeast(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return value_ >= n; });
  }
  int Value() {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int value_ = 0;
};

struct Peer {
  std::shared_ptr<PeerConnection> pc;
  StateLog<PeerConnectionState> pc_states;
  StateLog<ICEConnectionState> ice_states;
};

// Host: the given local tracks, remote channels collected. Viewer: receive-only video and
// audio (unless receive_media is false: an offer of data channels only), channels "input" and
// "file".
struct PeerPair {
  bool receive_media = true;
  // The loopback addresses each side gathers on (a test may put a rule between them).
  std::string host_address = "127.0.0.1";
  std::string viewer_address = "127.0.0.1";
  std::vector<ICEServer> ice_servers;  // both sides
  // Where each side is made: given the making, runs it (in a lab site's network namespace, say)
  // and returns an empty string or what failed. Unset: on the calling thread.
  using MakeIn = std::function<std::string(const std::function<void()>&)>;
  MakeIn make_host_in, make_viewer_in;
  std::shared_ptr<Peer> host = std::make_shared<Peer>();
  std::shared_ptr<Peer> viewer = std::make_shared<Peer>();
  std::shared_ptr<DataChannel> viewer_input, viewer_file;
  std::mutex mu;
  std::vector<std::shared_ptr<DataChannel>> host_channels;
  std::vector<std::shared_ptr<RemoteTrack>> viewer_tracks;
  Counter host_channel_count, viewer_track_count;

  // Closes both connections, so no handler that points at this pair runs after it is gone.
  ~PeerPair();

  std::shared_ptr<DataChannel> HostChannel(const std::string& label);
  std::shared_ptr<RemoteTrack> ViewerTrack(MediaKind kind);
};

// Builds both sides (handlers installed by setup run before negotiation) and negotiates.
// Returns an empty string or what failed.
std::string Connect(PeerPair& pair, const std::vector<std::shared_ptr<LocalTrack>>& tracks,
                    const std::function<void(PeerPair&)>& setup = nullptr);

// H.264 over RTP (single NAL, STAP-A, FU-A) to Annex B.
class H264Depacketizer {
 public:
  void Push(const std::vector<uint8_t>& payload, std::string* out);

 private:
  std::string fu_;
};

// A short 320x240 baseline stream, a key frame a second, cut into access units.
inline std::vector<std::string> MakeAccessUnits(int frames) {
  return test_support::MakeAccessUnits(frames, 30);
}
using test_support::DecodeFrames;
using test_support::ProcessRssKb;
using test_support::ProcessThreads;

}  // namespace rtc::test
