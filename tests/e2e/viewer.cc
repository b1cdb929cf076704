/*
 * Plays the viewing side of one remote session and records what happened and when. Connect signs
 * in, opens the signaling socket and starts a reader thread, which then drives the session: a
 * device list leads to a connect request, the grant to StartSession and its offer, and answers and
 * candidates to the peer connection. Each track gets a thread that counts packets and feeds video
 * to the optional decoder, whose pictures come back through OnFrame. The public methods wait on or
 * copy the state these threads share under two mutexes. Close stops everything in a fixed order.
 */
#include "viewer.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "api/client.h"
#include "base/log.h"
#include "config/client_config.h"
#include "net/websocket.h"
#include "rtc/rtc.h"
#include "viewer/decoder.h"
#include "viewer/h264_depacketizer.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

// Shared ownership lets the decoder, channel and peer connection callbacks hold weak pointers. The
// threads hold raw pointers instead, which stay valid because Close joins them before the Viewer
// drops its reference.
struct Viewer::Impl : std::enable_shared_from_this<Viewer::Impl> {
  ViewerOptions options;
  std::string token;
  protocol::DeviceInfo device;
  std::unique_ptr<net::WebSocket> ws;
  std::thread reader;

  // Guards the session state below, and cv goes with it. It is not recursive and is never held
  // together with picture_mu.
  mutable std::mutex mu;
  std::condition_variable cv;
  bool requested = false;
  bool offer_sent = false;
  bool connected = false;
  bool input_open = false;
  // Set once by Close and never cleared. It ends the waits and stops late callbacks from starting
  // new work.
  bool closed = false;
  std::string session_id;
  std::optional<Clock::time_point> granted_at, offer_sent_at, answer_at, peer_connected_at,
      first_video_at, first_key_at;
  std::string ended;
  base::Error failure;
  // Only grows, so an index taken from ReceivedCount stays valid as the starting point of a later
  // WaitFor.
  std::vector<protocol::DCMessage> received;
  std::shared_ptr<rtc::PeerConnection> pc;
  std::shared_ptr<rtc::DataChannel> input, file;
  std::vector<std::thread> track_readers;
  // Read without mu by the track threads. That works because StartSession sets it before the peer
  // connection that starts those threads exists.
  std::unique_ptr<viewer::Decoder> decoder;

  // The decoder's side: the latest picture and, per access unit written since the first key
  // picture, when its last packet came (taken off in order as pictures come out).
  mutable std::mutex picture_mu;
  std::vector<uint8_t> last_picture;
  int last_width = 0, last_height = 0;
  struct UnitEnd {
    Clock::time_point at;
    bool key;
  };
  // A queue, because several access units can be on their way through the decoder at once.
  // ReadTrack adds at the back and OnFrame takes from the front, both under picture_mu.
  std::deque<UnitEnd> unit_ends;
  std::vector<double> decode_delays_ms;
  std::atomic<int64_t> pictures{0};

  // Counters are atomic so that the track threads can raise them, and the getters read them,
  // without a lock.
  std::atomic<int64_t> access_units{0};
  std::atomic<int64_t> audio_packets{0};
  std::atomic<int> remote_candidates{0};

  base::Error Send(const protocol::WSMessage& m) {
    return ws->WriteText(protocol::Encode(m), std::chrono::seconds(5));
  }
  // Keeps the first error, since later ones are often only its consequences. It takes mu itself,
  // so callers must not hold it.
  void Fail(base::Error err) {
    std::lock_guard<std::mutex> lock(mu);
    if (!failure) failure = std::move(err);
    cv.notify_all();
  }
  // Runs pred with mu held, so pred may read the guarded state but must not lock. Closing also
  // ends the wait, and the second pred() then tells success from a close or a timeout.
  template <typename Pred>
  bool WaitUntil(std::chrono::milliseconds limit, Pred pred) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [&] { return pred() || closed; }) && pred();
  }

  void ReadLoop();
  void Handle(const protocol::WSMessage& m);
  base::Error StartSession(const std::string& sid);
  void ReadTrack(std::shared_ptr<rtc::RemoteTrack> track);
  void OnFrame(const uint8_t* bgra, int width, int height);
  void Close();
};

bool HasIDRSlice(std::string_view annexb) {
  for (size_t i = 0; i + 3 < annexb.size(); ++i) {
    // The low five bits of the byte after 00 00 01 are the NAL unit type: 0x65 & 0x1f = 5. A
    // four-byte start code, 00 00 00 01 65, is matched one step later, at i = 1.
    if (annexb[i] == 0 && annexb[i + 1] == 0 && annexb[i + 2] == 1 && (annexb[i + 3] & 0x1f) == 5) {
      return true;
    }
  }
  return false;
}

std::string GreyOf(const uint8_t* bgra, int width, int height) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::string grey(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = bgra + 4 * i;
    // The weights add up to 256, so the shift by 8 divides them out and 128 rounds. White gives
    // (255 * 256 + 128) >> 8 = 255, pure blue (29 * 255 + 128) >> 8 = 29. Alpha is ignored.
    grey[i] = static_cast<char>((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8);
  }
  return grey;
}

std::optional<std::pair<int, int>> ParseScreen(const std::string& text) {
  const size_t x = text.find('x');
  // Both sides need at least one character, so "x720" and "1280x" are refused here. A second 'x'
  // fails the digit check below.
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return std::nullopt;
  int w = 0, h = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == x) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    int& v = i < x ? w : h;
    // Tested before the digit is added, so v is at most 100000 * 10 + 9 = 1000009 and cannot
    // overflow an int.
    if (v > 100000) return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  return std::make_pair(w, h);
}

base::Result<std::unique_ptr<Viewer>> Viewer::Connect(const ViewerOptions& options,
                                                      std::chrono::milliseconds limit) {
  // Taken before the sign-in, so time spent there shortens the wait for the offer at the end. The
  // network calls in between have limits of their own.
  const auto deadline = Clock::now() + limit;
  // As the product's viewer client does at its start: the stack's first use in a process costs
  // a certificate and the plugins' loading, which would otherwise fall on the first session.
  if (base::Error err = rtc::Initialize()) return base::Error::Wrap("webrtc stack", err);
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  auto urls = config::NormalizeServerURL(options.server_url);
  if (!urls.ok()) return urls.error();

  auto client = api::Client::FromBaseURL(urls->base_url, "");
  auto auth =
      client.Login(net::Deadline::After(api::kDeadlineLong), options.username, options.password);
  if (!auth.ok()) return base::Error::Wrap("login", auth.error());
  impl->token = auth->token;
  auto devices = client.ListDevices(net::Deadline::After(api::kDeadlineShort));
  if (!devices.ok()) return base::Error::Wrap("list devices", devices.error());
  for (const auto& d : *devices) {
    // The loop does not stop at a match, so of several devices with the same name the last one
    // listed is used.
    if (d.name == options.device_name) impl->device = d;
  }
  if (impl->device.id.empty()) return base::Error::New("no device named " + options.device_name);

  net::DialOptions dial;
  dial.headers = {{"Authorization", "Bearer " + impl->token}};
  dial.handshake_timeout = std::chrono::seconds(10);
  auto ws = net::Dial(urls->websocket_url, dial);
  if (!ws.ok()) return ws.error();
  impl->ws = std::move(*ws);
  protocol::WSMessage hello;
  hello.type = protocol::WSType::kHello;
  hello.token = impl->token;
  if (base::Error err = impl->Send(hello)) return base::Error::Wrap("send hello", err);
  // From here on Handle and StartSession run on this thread. The Viewer is made right after it, so
  // that every later return either hands the Viewer over or closes it and joins the thread.
  impl->reader = std::thread([raw = impl.get()] { raw->ReadLoop(); });

  std::unique_ptr<Viewer> viewer(new Viewer(impl));
  std::unique_lock<std::mutex> lock(impl->mu);
  impl->cv.wait_until(lock, deadline, [&] {
    return impl->offer_sent || impl->failure || !impl->ended.empty() || impl->closed;
  });
  // A sent offer counts as success even if an error or an end has been recorded by now.
  if (impl->offer_sent) return viewer;
  base::Error err = impl->failure;
  std::string ended = impl->ended;
  // Close locks mu and joins the reader, which needs mu too, so holding it here would deadlock.
  // The outcome was copied first because closing may change it.
  lock.unlock();
  viewer->Close();
  if (err) return err;
  if (!ended.empty()) return base::Error::New("session refused: " + ended);
  return base::Error::New("no session within the time limit");
}

void Viewer::Impl::ReadLoop() {
  for (;;) {
    auto text = ws->ReadText();
    if (!text.ok()) {
      std::lock_guard<std::mutex> lock(mu);
      // A reason the server already gave is kept, and a read that fails because of our own Close
      // is not recorded as a loss.
      if (ended.empty() && !closed) ended = "signaling lost: " + text.error().Text();
      cv.notify_all();
      return;
    }
    auto m = protocol::DecodeWSMessage(*text);
    // A message that cannot be decoded is skipped and the session goes on.
    if (!m.ok()) continue;
    Handle(*m);
  }
}

void Viewer::Impl::Handle(const protocol::WSMessage& m) {
  if (m.type == protocol::WSType::kDevices) {
    bool ask = false;
    for (const auto& d : m.devices) {
      if (d.id != device.id || !d.online) continue;
      std::lock_guard<std::mutex> lock(mu);
      // Device lists can arrive again and again, but the flag allows one connect request per
      // Viewer. The entry is stored at that moment because StartSession takes the screen size for
      // the decoder from it.
      if (!requested) {
        requested = true;
        ask = true;
        device = d;
      }
    }
    if (ask) {
      protocol::WSMessage c;
      c.type = protocol::WSType::kConnect;
      c.device_id = device.id;
      if (base::Error err = Send(c)) Fail(base::Error::Wrap("send connect", err));
    }
  } else if (m.type == protocol::WSType::kConnected) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!granted_at) granted_at = Clock::now();
    }
    if (base::Error err = StartSession(m.session_id)) Fail(err);
  } else if (m.type == protocol::WSType::kAnswer) {
    std::shared_ptr<rtc::PeerConnection> p;
    {
      std::lock_guard<std::mutex> lock(mu);
      // An answer for another session, or one that comes before the peer connection exists, leaves
      // p null and is ignored.
      if (m.session_id == session_id) p = pc;
      if (p && !answer_at) answer_at = Clock::now();
    }
    if (p && m.sdp) {
      if (base::Error err = p->SetRemoteDescription(rtc::SDPType::kAnswer, m.sdp->sdp)) {
        Fail(base::Error::Wrap("set answer", err));
      }
    }
  } else if (m.type == protocol::WSType::kCandidate) {
    std::shared_ptr<rtc::PeerConnection> p;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (m.session_id == session_id) p = pc;
    }
    // The peer connection holds candidates until the answer is applied.
    if (p && m.candidate) {
      remote_candidates.fetch_add(1);
      (void)p->AddICECandidate(*m.candidate);
    }
  } else if (m.type == protocol::WSType::kClosed || m.type == protocol::WSType::kError) {
    std::lock_guard<std::mutex> lock(mu);
    ended = m.type == protocol::WSType::kClosed ? m.reason : m.code + ": " + m.message;
    // Only a "closed" message without a reason can get here empty, as the error text has at least
    // ": " in it. The type's name fills in, because an empty string means the session has not
    // ended.
    if (ended.empty()) ended = protocol::Name(m.type);
    cv.notify_all();
  }
}

base::Error Viewer::Impl::StartSession(const std::string& sid) {
  if (!options.ffmpeg.empty()) {
    // The size and the decoder the product's viewer uses.
    const viewer::ScreenSize size = viewer::ParseScreen(device.screen);
    // The decoder belongs to this object, so a shared pointer in its callback would form a cycle
    // and neither would be freed.
    std::weak_ptr<Impl> weak = weak_from_this();
    auto dec = viewer::StartDecoder(options.ffmpeg, size.width, size.height,
                                    [weak](const uint8_t* bgra, int width, int height) {
                                      // The session outlives its decoder: Close closes it last.
                                      if (auto self = weak.lock())
                                        self->OnFrame(bgra, width, height);
                                    });
    if (!dec.ok()) return base::Error::Wrap("start decoder", dec.error());
    std::lock_guard<std::mutex> lock(mu);
    decoder = std::move(*dec);
  }
  rtc::Configuration cfg;
  cfg.local_addresses = options.local_addresses;
  auto created = rtc::NewPeerConnection(cfg);
  if (!created.ok()) return base::Error::Wrap("create peer connection", created.error());
  std::shared_ptr<rtc::PeerConnection> p = *created;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Close may have run while the peer connection was being made. It found no pc to close then,
    // so this one is closed here, and that is not a failure.
    if (closed) {
      p->Close();
      return base::Error();
    }
    session_id = sid;
    pc = p;
  }
  // Both transceivers and both channels must exist before CreateOffer, since the offer describes
  // only what has been added by then.
  if (base::Error err = p->AddReceiveOnlyTransceiver(rtc::MediaKind::kVideo)) {
    return base::Error::Wrap("video transceiver", err);
  }
  if (base::Error err = p->AddReceiveOnlyTransceiver(rtc::MediaKind::kAudio)) {
    return base::Error::Wrap("audio transceiver", err);
  }
  auto in = p->CreateDataChannel("input");
  if (!in.ok()) return base::Error::Wrap("input channel", in.error());
  auto fl = p->CreateDataChannel("file");
  if (!fl.ok()) return base::Error::Wrap("file channel", fl.error());

  // Callbacks are set before SetLocalDescription, which starts the gathering of candidates, so
  // that none is missed.
  std::weak_ptr<Impl> weak = weak_from_this();
  (*in)->OnOpen([weak] {
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> lock(self->mu);
      self->input_open = true;
      self->cv.notify_all();
    }
  });
  (*in)->OnMessage([weak](const rtc::DataChannelMessage& msg) {
    auto self = weak.lock();
    if (!self || !msg.is_string) return;
    auto m = protocol::DecodeDCMessage(msg.data);
    if (!m.ok()) return;
    std::lock_guard<std::mutex> lock(self->mu);
    self->received.push_back(std::move(*m));
    self->cv.notify_all();
  });
  p->OnICECandidate([weak, sid](const rtc::ICECandidate& c) {
    auto self = weak.lock();
    if (!self) return;
    protocol::WSMessage m;
    m.type = protocol::WSType::kCandidate;
    m.session_id = sid;
    m.candidate = c;
    (void)self->Send(m);
  });
  p->OnConnectionStateChange([weak](rtc::PeerConnectionState s) {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->mu);
    // Follows the current state and goes back to false when the connection drops, while
    // peer_connected_at keeps the first time.
    self->connected = s == rtc::PeerConnectionState::kConnected;
    if (self->connected && !self->peer_connected_at) self->peer_connected_at = Clock::now();
    self->cv.notify_all();
  });
  p->OnTrack([weak](std::shared_ptr<rtc::RemoteTrack> track) {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->mu);
    // Checked under the same lock that Close sets the flag with. A thread added after Close has
    // collected the readers would never be joined.
    if (self->closed) return;
    // Read on a thread of our own; Close joins it once the peer connection has ended the track.
    self->track_readers.emplace_back([raw = self.get(), track] { raw->ReadTrack(track); });
  });
  {
    std::lock_guard<std::mutex> lock(mu);
    input = *in;
    file = *fl;
  }

  auto offer = p->CreateOffer();
  if (!offer.ok()) return base::Error::Wrap("create offer", offer.error());
  if (base::Error err = p->SetLocalDescription(rtc::SDPType::kOffer, *offer)) {
    return base::Error::Wrap("set offer", err);
  }
  protocol::WSMessage m;
  m.type = protocol::WSType::kOffer;
  m.session_id = sid;
  m.sdp = protocol::SessionDescription{"offer", *offer};
  if (base::Error err = Send(m)) return base::Error::Wrap("send offer", err);
  std::lock_guard<std::mutex> lock(mu);
  // Releases Connect. The answer is handled on this same reader thread, so it cannot be recorded
  // before the offer's time is.
  offer_sent = true;
  offer_sent_at = Clock::now();
  cv.notify_all();
  return base::Error();
}

void Viewer::Impl::ReadTrack(std::shared_ptr<rtc::RemoteTrack> track) {
  // Audio is only counted. ReadRTP fails once the track ends, and that ends the loop.
  if (track->Kind() == rtc::MediaKind::kAudio) {
    while (track->ReadRTP().ok()) audio_packets.fetch_add(1);
    return;
  }
  std::shared_ptr<rtc::PeerConnection> p;
  {
    std::lock_guard<std::mutex> lock(mu);
    p = pc;
  }
  // The first picture must be a key frame, whatever the sender is at.
  if (p) (void)p->SendPictureLossIndication(track->SSRC());
  viewer::H264Depacketizer depacketizer;
  std::optional<uint16_t> last;
  auto last_pli = Clock::now();
  std::string annexb;
  bool key_seen = false, unit_is_key = false;
  for (;;) {
    auto packet = track->ReadRTP();
    if (!packet.ok()) return;
    const auto arrived = Clock::now();
    // The cast makes the 16-bit number wrap: after 65535 the next expected one is 0. A lost or
    // reordered packet leaves a gap, so the partly collected unit is dropped.
    if (last && static_cast<uint16_t>(*last + 1) != packet->sequence_number) {
      depacketizer.Reset();
      // Asks for a new key picture after a gap, but not within a second of the last request, so a
      // burst of losses does not cause a flood of them.
      if (p && Clock::now() - last_pli > std::chrono::seconds(1)) {
        (void)p->SendPictureLossIndication(track->SSRC());
        last_pli = Clock::now();
      }
    }
    last = packet->sequence_number;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!first_video_at) first_video_at = Clock::now();
    }
    if (packet->marker) {
      access_units.fetch_add(1);
      std::lock_guard<std::mutex> lock(mu);
      cv.notify_all();
    }
    if (!decoder) continue;  // set before the peer connection exists; never replaced
    annexb.clear();
    if (!depacketizer.Push(packet->payload, &annexb)) continue;
    // Looks behind a four-byte start code: 0x67 & 0x1f = 7 is a sequence parameter set, which
    // comes ahead of a key picture.
    if (annexb.size() > 4 && (annexb[4] & 0x1f) == 7) {
      key_seen = true;
      std::lock_guard<std::mutex> lock(mu);
      if (!first_key_at) first_key_at = arrived;
    }
    // Each packet yields only its own bytes, so the result is gathered over the whole access unit
    // and reset at the marker.
    unit_is_key = unit_is_key || HasIDRSlice(annexb);
    // Its last packet makes the picture whole: the decoder may show it now.
    if (packet->marker) {
      depacketizer.EndAccessUnit(&annexb);
      if (key_seen) {
        std::lock_guard<std::mutex> lock(picture_mu);
        // Queued before the Write below, so the entry is already there when the decoder's thread
        // delivers the picture.
        unit_ends.push_back({arrived, unit_is_key});
      }
      unit_is_key = false;
    }
    if (!annexb.empty()) (void)decoder->Write(annexb);
  }
}

void Viewer::Impl::OnFrame(const uint8_t* bgra, int width, int height) {
  PictureTimes times{Clock::now(), std::nullopt};
  {
    std::lock_guard<std::mutex> lock(picture_mu);
    // Before the first key picture the queue is empty, and the picture is reported without a
    // packet time or a delay. Otherwise a last packet at 100 ms and a picture at 112 ms give a
    // delay of 12.
    if (!unit_ends.empty()) {
      times.last_packet_at = unit_ends.front().at;
      times.key = unit_ends.front().key;
      unit_ends.pop_front();
      decode_delays_ms.push_back(
          std::chrono::duration<double, std::milli>(times.at - *times.last_packet_at).count());
    }
  }
  // Called with no lock held, so the handler may use getters such as DecodeDelaysMs, which lock
  // picture_mu.
  if (options.on_picture) {
    options.on_picture(bgra, width, height, times);
  } else {
    std::lock_guard<std::mutex> lock(picture_mu);
    // Copied because the buffer is valid only during the call. At 1280x720 that is 1280 * 720 * 4
    // = 3686400 bytes.
    last_picture.assign(bgra, bgra + static_cast<size_t>(width) * height * 4);
    last_width = width;
    last_height = height;
  }
  // Counted last, so once WaitPictures has seen this picture, LastPicture already holds it or a
  // newer one.
  pictures.fetch_add(1);
}

void Viewer::Impl::Close() {
  std::shared_ptr<rtc::PeerConnection> p;
  std::shared_ptr<rtc::DataChannel> in, fl;
  std::string sid;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Makes repeated calls harmless, such as the destructor's after an explicit Close.
    if (closed) return;
    closed = true;
    p = pc;
    in = input;
    fl = file;
    sid = session_id;
    cv.notify_all();
  }
  // Goes out while the socket is still open. Its result is ignored, as the session is being closed
  // either way.
  if (!sid.empty() && ws) {
    protocol::WSMessage bye;
    bye.type = protocol::WSType::kBye;
    bye.session_id = sid;
    (void)Send(bye);
  }
  if (fl) fl->Close();
  if (in) in->Close();
  // Ends the tracks, so blocked ReadRTP calls return. Closing the socket does the same for the
  // reader's ReadText. Both must come before the joins below, which would otherwise wait forever.
  if (p) p->Close();
  if (ws) ws->Close();
  if (reader.joinable()) reader.join();
  std::vector<std::thread> readers;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Taken out under the lock but joined without it, because the readers lock mu themselves.
    readers.swap(track_readers);
  }
  for (auto& t : readers) t.join();
  // Comes last: the track threads write to the decoder until they are joined, and the reader
  // thread is the one that creates it.
  if (decoder) decoder->Close();
}

Viewer::~Viewer() { Close(); }

void Viewer::Close() { impl_->Close(); }

bool Viewer::WaitConnected(std::chrono::milliseconds limit) {
  return impl_->WaitUntil(limit, [&] { return impl_->connected; });
}

bool Viewer::WaitInputOpen(std::chrono::milliseconds limit) {
  return impl_->WaitUntil(limit, [&] { return impl_->input_open; });
}

bool Viewer::WaitPictures(int64_t n, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if ((impl_->decoder ? Pictures() : AccessUnits()) >= n) return true;
    std::unique_lock<std::mutex> lock(impl_->mu);
    if (impl_->closed) return false;
    // Wakes at least every 50 ms to look again, because OnFrame raises the picture count without
    // notifying cv.
    impl_->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  // One last look, so that a count reached during the final wait, or a limit of zero, is still
  // judged correctly.
  return (impl_->decoder ? Pictures() : AccessUnits()) >= n;
}

std::optional<protocol::DCMessage> Viewer::WaitFor(protocol::DCType t,
                                                   std::chrono::milliseconds limit, size_t after) {
  std::optional<protocol::DCMessage> found;
  impl_->WaitUntil(limit, [&] {
    // With after = 3 the search starts at the fourth message. A count taken before an action thus
    // keeps older replies of the same type from matching.
    for (size_t i = after; i < impl_->received.size(); ++i) {
      if (impl_->received[i].type == t) {
        found = impl_->received[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

size_t Viewer::ReceivedCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->received.size();
}

base::Error Viewer::Send(const protocol::DCMessage& message) {
  // The channel is copied under the lock and used outside it, so a slow send does not hold up the
  // callbacks that need mu.
  std::shared_ptr<rtc::DataChannel> in;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    in = impl_->input;
  }
  if (!in) return base::Error::New("no input channel");
  return in->SendText(protocol::Encode(message));
}

int64_t Viewer::AccessUnits() const { return impl_->access_units.load(); }

int64_t Viewer::Pictures() const { return impl_->pictures.load(); }

int64_t Viewer::AudioPackets() const { return impl_->audio_packets.load(); }

int Viewer::RemoteCandidates() const { return impl_->remote_candidates.load(); }

std::string Viewer::LastPicture() const {
  std::lock_guard<std::mutex> lock(impl_->picture_mu);
  // Size and pixels are read under one lock, so they belong to the same picture.
  if (impl_->last_picture.empty()) return std::string();
  return GreyOf(impl_->last_picture.data(), impl_->last_width, impl_->last_height);
}

std::vector<double> Viewer::DecodeDelaysMs() const {
  std::lock_guard<std::mutex> lock(impl_->picture_mu);
  return impl_->decode_delays_ms;
}

// Until the connect request this is the entry from the REST listing, afterwards the one from the
// signaling server's list.
protocol::DeviceInfo Viewer::Device() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->device;
}

// This and the time getters below copy under mu, since other threads may be setting the value.
// Each time is set once and keeps its first value.
std::optional<Clock::time_point> Viewer::SessionGrantedAt() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->granted_at;
}

std::optional<Clock::time_point> Viewer::OfferSentAt() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->offer_sent_at;
}

std::optional<Clock::time_point> Viewer::AnswerAt() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->answer_at;
}

std::optional<Clock::time_point> Viewer::PeerConnectedAt() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->peer_connected_at;
}

std::optional<Clock::time_point> Viewer::FirstVideoAt() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->first_video_at;
}

// Stays empty without a decoder, because ReadTrack then skips the step that looks for key
// pictures.
std::optional<Clock::time_point> Viewer::FirstKeyPictureAt() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->first_key_at;
}

std::string Viewer::SessionID() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->session_id;
}

// Also holds "signaling lost: " and the error when the socket failed without a reason from the
// server.
std::string Viewer::Ended() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ended;
}

}  // namespace e2e
