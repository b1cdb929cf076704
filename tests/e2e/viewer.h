// A viewer for end-to-end runs against the real server and a real host: signs in over the REST
// API, opens the signaling socket with the bearer header, asks for a session with a device once
// the server lists it online, and plays the offerer of the session (receive-only video and
// audio, channels "input" and "file", trickled candidates). Video is counted as access units
// (RTP marker bits) and, when a decoder program is given, depacketized and decoded to pictures
// by the viewer package's own depacketizer and decoder, as the product's viewer does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "protocol/messages.h"

namespace e2e {

// When a decoded picture was read and when the last packet of its access unit had come (none
// before the first key picture: pictures and access units are paired in order from there).
struct PictureTimes {
  std::chrono::steady_clock::time_point at;
  std::optional<std::chrono::steady_clock::time_point> last_packet_at;
  bool key = false;  // that access unit held a key picture (an IDR slice)
};
// Called on the decoder's reading thread with each decoded picture (width x height pixels of
// blue, green, red, alpha; valid only during the call).
using PictureHandler =
    std::function<void(const uint8_t* bgra, int width, int height, const PictureTimes& times)>;

struct ViewerOptions {
  std::string server_url;  // "http://127.0.0.1:PORT"
  std::string username;
  std::string password;
  std::string device_name;  // the device to view, by its display name
  // Where ICE gathers; loopback keeps every check on this machine.
  std::vector<std::string> local_addresses{"127.0.0.1"};
  // The ffmpeg program that decodes the video; empty: access units are only counted.
  std::string ffmpeg;
  // Called with each decoded picture (on the decoder's thread). None: the latest picture is kept
  // for LastPicture instead (a copy per picture, which a measurement would rather not pay).
  PictureHandler on_picture;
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
  // When the offer went out and the answer came in.
  std::optional<std::chrono::steady_clock::time_point> OfferSentAt() const;
  std::optional<std::chrono::steady_clock::time_point> AnswerAt() const;
  // When the first video packet, and the first packet of a key picture (its sequence parameter
  // set), arrived.
  std::optional<std::chrono::steady_clock::time_point> FirstVideoAt() const;
  std::optional<std::chrono::steady_clock::time_point> FirstKeyPictureAt() const;
  // From the last packet of each access unit (from the first key picture on) to its picture
  // leaving the decoder, in milliseconds, in order: a decoder that holds a picture back until
  // the next access unit shows here as a frame interval or more. Pictures and access units are
  // paired in order, so a decoder that drops one also shows.
  std::vector<double> DecodeDelaysMs() const;
  bool WaitInputOpen(std::chrono::milliseconds limit);
  // Waits until at least n pictures were decoded (access units when nothing decodes).
  bool WaitPictures(int64_t n, std::chrono::milliseconds limit);
  // The first control message of type t among those received after the first `after` ones.
  std::optional<protocol::DCMessage> WaitFor(protocol::DCType t, std::chrono::milliseconds limit,
                                             size_t after = 0);
  size_t ReceivedCount() const;
  // Sends one control message on "input".
  base::Error Send(const protocol::DCMessage& message);

  int64_t AccessUnits() const;
  int64_t Pictures() const;
  int64_t AudioPackets() const;
  // Candidates the host trickled so far.
  int RemoteCandidates() const;
  // The latest decoded picture as grey levels (one byte a pixel, the size the viewer decodes the
  // device's screen to); empty before one, and always with an on_picture handler.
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

// True when Annex B bytes hold a slice of an IDR picture (NAL unit type 5).
bool HasIDRSlice(std::string_view annexb);

// Grey levels (BT.601 luma) of a picture of blue, green, red, alpha pixels.
std::string GreyOf(const uint8_t* bgra, int width, int height);

}  // namespace e2e
