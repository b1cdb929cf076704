// A host for the viewer's session tests, in the test process: it serves the client's signaling
// connection on a hand-driven WebSocket server (hello, connect, offer, candidates, bye) and
// answers the offer with a real peer connection whose two data channels it records and writes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/test/websocket_test_server.h"
#include "rtc/rtc.h"

namespace viewer::testing {

class FakeHost {
 public:
  struct Options {
    // The device id the "connected" names; empty: the one asked for.
    std::string connected_device_id;
    // Send the answer only after the first local candidates went out, so that the viewer
    // receives candidates before the answer.
    bool candidates_first = false;
  };
  // Takes the next connection of the server through hello and hello_ok and starts serving it.
  FakeHost(net::testing::WSTestServer& server, Options options);
  ~FakeHost();

  bool ok() const { return conn_ != nullptr; }
  // The text messages received on "input" or "file", in order.
  std::vector<std::string> Input();
  std::vector<std::string> File();
  // Waits until a message on "input" or "file" starts with prefix; its index or -1.
  int WaitInput(const std::string& prefix, std::chrono::milliseconds limit, size_t from = 0);
  int WaitFile(const std::string& prefix, std::chrono::milliseconds limit, size_t from = 0);
  bool WaitChannels(std::chrono::milliseconds limit);
  void SendInput(const std::string& text);
  void SendFile(const std::string& text);
  // Signaling messages the client sent, in order (hello excluded).
  std::vector<std::string> Signaling();
  bool WaitSignaling(const std::string& part, std::chrono::milliseconds limit);
  // Sends a signaling message to the client.
  void SendWS(const std::string& text);
  void ClosePeer();

 private:
  void Serve();
  void OnOffer(const std::string& sid, const std::string& sdp);
  int WaitIn(const std::vector<std::string>& list, const std::string& prefix,
             std::chrono::milliseconds limit, size_t from);

  Options options_;
  std::shared_ptr<net::testing::WSServerConn> conn_;
  std::thread reader_;
  std::atomic<bool> stop_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<rtc::PeerConnection> pc_;
  std::shared_ptr<rtc::DataChannel> input_, file_;
  std::vector<std::string> input_msgs_, file_msgs_, signaling_;
  int local_candidates_ = 0;
};

}  // namespace viewer::testing
