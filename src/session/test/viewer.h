// A viewer-shaped offerer on the real WebRTC layer (receive-only video and audio, channels
// "input" and "file") and a signaling relay standing in for the server between the manager and
// its viewers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/messages.h"
#include "rtc/rtc.h"
#include "session/manager.h"
#include "tests/support/media.h"
#include "tests/support/process_stats.h"

namespace session::testing {

using namespace std::chrono_literals;

rtc::Configuration Loopback();

class Viewer {
 public:
  struct Options {
    bool hold_candidates = false;  // keep own candidates until releaseCandidates
  };
  ~Viewer();

  // Sends one control message on "input".
  bool Send(const protocol::DCMessage& m);
  // Waits for the first control message of type t received after `after` messages.
  std::optional<protocol::DCMessage> WaitFor(protocol::DCType t,
                                             std::chrono::milliseconds limit = 10s,
                                             size_t after = 0);
  std::vector<protocol::DCMessage> received();
  // Sends ping with ts and waits for its pong: every message sent before has been handled.
  bool Sync(int64_t ts = 424242);

  // Sends a whole file on "file" as the viewer's sender does; waits for and returns the ack.
  std::optional<protocol::FileMessage> SendFile(const std::string& id, const std::string& name,
                                                const std::string& content,
                                                std::chrono::milliseconds limit = 60s);
  // Sends raw messages on "file".
  bool SendFileMessage(const protocol::FileMessage& m);

  bool WaitConnected(std::chrono::milliseconds limit = 20s);
  bool WaitInputOpen(std::chrono::milliseconds limit = 20s);
  // Video access units (marker-bit RTP packets) received so far, and the depacketized stream.
  int VideoFrames();
  std::string VideoStream();
  int AudioPackets() { return state_->audio_packets; }

  // Closes the connection and joins the track readers; the connection's handlers have all
  // returned when it does.
  void Close();

  std::shared_ptr<rtc::PeerConnection> pc;
  std::shared_ptr<rtc::DataChannel> input, file;
  std::string id;

 private:
  friend class Relay;
  // What the connection's handlers and the track readers touch. They hold this and never the
  // viewer, so the viewer always ends on its owner's thread: a handler that held the last
  // reference would close the connection from the connection's own thread, where the close
  // only begins, and the rest of the teardown could run after the test (or the process) ended.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<protocol::DCMessage> received;
    std::vector<protocol::FileMessage> acks;
    std::vector<protocol::ICECandidate> held;
    bool holding = false;
    bool connected = false;
    bool input_open = false;
    std::string stream;
    std::string fu;
    int frames = 0;
    std::atomic<int> audio_packets{0};
    std::vector<std::thread> readers;
  };
  static void ReadTrack(const std::shared_ptr<State>& state,
                        std::shared_ptr<rtc::RemoteTrack> track);

  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

class Relay {
 public:
  struct Connect {
    bool hold_viewer_candidates = false;  // deliver the viewer's candidates before the offer
    bool drop_host_candidates = false;    // the viewer never learns the host's candidates
  };

  // The manager's Sender.
  Sender sender();
  void Attach(Manager* m) { manager_ = m; }

  // A session as the server would set it up: "viewer_connected", then the viewer's offer.
  // Empty on failure, with the reason in *err.
  std::shared_ptr<Viewer> ConnectViewer(const std::string& id, Connect how, std::string* err);
  std::shared_ptr<Viewer> ConnectViewer(const std::string& id, std::string* err) {
    return ConnectViewer(id, Connect{}, err);
  }

  std::vector<protocol::WSMessage> SessionClosed();
  bool WaitSessionClosed(const std::string& id, std::chrono::milliseconds limit,
                         protocol::WSMessage* out = nullptr);

 private:
  void Deliver(const protocol::WSMessage& m);

  Manager* manager_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::weak_ptr<rtc::PeerConnection>> viewers_;
  std::map<std::string, Connect> modes_;
  std::vector<protocol::WSMessage> closed_;
};

// A 320x240 H.264 baseline stream, a key frame every 10 frames, one access unit per element;
// empty when ffmpeg is missing.
inline std::vector<std::string> MakeAccessUnits(int frames) {
  return test_support::MakeAccessUnits(frames, 10);
}
inline int DecodeFrames(const std::string& annexb) { return test_support::DecodeFrames(annexb); }
inline long ProcessThreads() { return test_support::ProcessThreads(); }
inline long ProcessRssKb() { return test_support::ProcessRssKb(); }
inline long ProcessFds() { return test_support::ProcessFds(); }

}  // namespace session::testing
