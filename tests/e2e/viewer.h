// A viewer for end-to-end runs against the real server and a real host: signs in over the REST
// API, opens the signaling socket with the bearer header, asks for a session with a device once
// the server lists it online, and plays the offerer of the session (receive-only video and
// audio, channels "input" and "file", trickled candidates). Video is counted as access units
// (RTP marker bits) and, when a decoder program is given, decoded to pictures.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "picture_decoder.h"
#include "protocol/messages.h"

namespace e2e {

struct ViewerOptions {
  std::string serverURL;  // "http://127.0.0.1:PORT"
  std::string username;
  std::string password;
  std::string deviceName;  // the device to view, by its display name
  // Where ICE gathers; loopback keeps every check on this machine.
  std::vector<std::string> localAddresses{"127.0.0.1"};
  // The ffmpeg program that decodes the video; empty: access units are only counted.
  std::string ffmpeg;
  // Called with each decoded picture (on the decoder's thread); none: pictures are only kept.
  PictureHandler onPicture;
};

class Viewer {
 public:
  // Signs in, connects to the signaling server and requests a session with the device as soon
  // as it is online; returns once the offer has been sent (or the first failure).
  static base::Result<std::unique_ptr<Viewer>> Connect(const ViewerOptions& options,
                                                       std::chrono::milliseconds limit);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  bool WaitConnected(std::chrono::milliseconds limit);
  // When the server's "connected" message arrived and when the peer connection first reached
  // connected; nothing before that.
  std::optional<std::chrono::steady_clock::time_point> SessionGrantedAt() const;
  std::optional<std::chrono::steady_clock::time_point> PeerConnectedAt() const;
  // When the first video packet, and the first packet of a key picture (its sequence parameter
  // set), arrived.
  std::optional<std::chrono::steady_clock::time_point> FirstVideoAt() const;
  std::optional<std::chrono::steady_clock::time_point> FirstKeyPictureAt() const;
  bool WaitInputOpen(std::chrono::milliseconds limit);
  // Waits until at least n pictures were decoded (access units when nothing decodes).
  bool WaitPictures(int64_t n, std::chrono::milliseconds limit);
  // The first control message of type t among those received after the first `after` ones.
  std::optional<protocol::DCMessage> WaitFor(const std::string& t, std::chrono::milliseconds limit,
                                             size_t after = 0);
  size_t ReceivedCount() const;
  // Sends one control message on "input".
  base::Error Send(const protocol::DCMessage& message);

  int64_t AccessUnits() const;
  int64_t Pictures() const;
  int64_t AudioPackets() const;
  // Candidates the host trickled so far.
  int RemoteCandidates() const;
  // The latest decoded picture (grey, width x height of the device's screen); empty before one.
  std::string LastPicture() const;
  // The device as the server listed it when the session was asked for.
  protocol::DeviceInfo Device() const;
  std::string SessionID() const;
  // Why the server ended the session or refused it ("closed" reason, "error" message); empty
  // while it runs.
  std::string Ended() const;

  // Sends "bye", closes the peer connection and the signaling socket. Idempotent.
  void Close();

  struct Impl;

 private:
  explicit Viewer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Parses "WxH"; nullopt when the text is not two positive numbers.
std::optional<std::pair<int, int>> ParseScreen(const std::string& text);

}  // namespace e2e
