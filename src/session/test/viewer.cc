#include "session/test/viewer.h"

#include <fstream>
#include <sstream>

#include "base/crypto.h"
#include "platform/process.h"

namespace session::testing {

rtc::Configuration Loopback() {
  rtc::Configuration c;
  c.local_addresses = {"127.0.0.1"};
  return c;
}

Viewer::~Viewer() { Close(); }

void Viewer::Close() {
  if (pc) pc->Close();
  std::vector<std::thread> readers;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    readers.swap(state_->readers);
  }
  for (auto& t : readers) t.join();
}

bool Viewer::Send(const protocol::DCMessage& m) {
  return input && !input->SendText(protocol::Encode(m));
}

std::optional<protocol::DCMessage> Viewer::WaitFor(protocol::DCType t,
                                                   std::chrono::milliseconds limit, size_t after) {
  std::unique_lock<std::mutex> lock(state_->mu);
  std::optional<protocol::DCMessage> found;
  state_->cv.wait_for(lock, limit, [&] {
    for (size_t i = after; i < state_->received.size(); ++i) {
      if (state_->received[i].type == t) {
        found = state_->received[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<protocol::DCMessage> Viewer::received() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->received;
}

bool Viewer::Sync(int64_t ts) {
  protocol::DCMessage ping;
  ping.type = protocol::DCType::kPing;
  ping.sent_at_ms = ts;
  const size_t before = received().size();
  if (!Send(ping)) return false;
  auto pong = WaitFor(protocol::DCType::kPong, 10s, before);
  return pong && pong->sent_at_ms == ts;
}

bool Viewer::SendFileMessage(const protocol::FileMessage& m) {
  // The sender's ceiling on unsent bytes.
  while (file && file->BufferedAmount() > (1u << 20)) {
    if (file->ReadyState() != rtc::DataChannelState::kOpen) return false;
    std::this_thread::sleep_for(10ms);
  }
  return file && !file->SendText(protocol::Encode(m));
}

std::optional<protocol::FileMessage> Viewer::SendFile(const std::string& tid,
                                                      const std::string& name,
                                                      const std::string& content,
                                                      std::chrono::milliseconds limit) {
  protocol::FileMessage meta;
  meta.type = protocol::FileType::kMeta;
  meta.id = tid;
  meta.name = name;
  meta.size = static_cast<int64_t>(content.size());
  if (!SendFileMessage(meta)) return std::nullopt;
  for (size_t off = 0, seq = 0; off < content.size(); off += 12288, ++seq) {
    protocol::FileMessage chunk;
    chunk.type = protocol::FileType::kChunk;
    chunk.id = tid;
    chunk.seq = static_cast<int>(seq);
    chunk.data = base::Base64Encode(std::string_view(content).substr(off, 12288));
    if (!SendFileMessage(chunk)) return std::nullopt;
  }
  protocol::FileMessage done;
  done.type = protocol::FileType::kDone;
  done.id = tid;
  done.sha256 = base::HexEncode(base::Sha256(content));
  if (!SendFileMessage(done)) return std::nullopt;
  std::unique_lock<std::mutex> lock(state_->mu);
  std::optional<protocol::FileMessage> ack;
  state_->cv.wait_for(lock, limit, [&] {
    for (const auto& a : state_->acks) {
      if (a.id == tid) {
        ack = a;
        return true;
      }
    }
    return false;
  });
  return ack;
}

bool Viewer::WaitConnected(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->connected; });
}

bool Viewer::WaitInputOpen(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->input_open; });
}

int Viewer::VideoFrames() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->frames;
}

std::string Viewer::VideoStream() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->stream;
}

void Viewer::ReadTrack(const std::shared_ptr<State>& state,
                       std::shared_ptr<rtc::RemoteTrack> track) {
  const bool video = track->Kind() == rtc::MediaKind::kVideo;
  for (;;) {
    base::Result<rtc::RTPPacket> p = track->ReadRTP();
    if (!p.ok()) return;
    if (!video) {
      ++state->audio_packets;
      continue;
    }
    // H.264 payloads (single NAL unit, STAP-A, FU-A) back to Annex B.
    const std::vector<uint8_t>& pl = p->payload;
    if (pl.empty()) continue;
    std::lock_guard<std::mutex> lock(state->mu);
    const std::string sc("\0\0\0\1", 4);
    const int type = pl[0] & 0x1f;
    if (type >= 1 && type <= 23) {
      state->stream += sc;
      state->stream.append(pl.begin(), pl.end());
    } else if (type == 24) {
      for (size_t i = 1; i + 2 <= pl.size();) {
        const size_t n = (pl[i] << 8) | pl[i + 1];
        i += 2;
        if (i + n > pl.size()) break;
        state->stream += sc;
        state->stream.append(pl.begin() + i, pl.begin() + i + n);
        i += n;
      }
    } else if (type == 28 && pl.size() >= 2) {
      if (pl[1] & 0x80) {
        state->fu.assign(1, static_cast<char>((pl[0] & 0xe0) | (pl[1] & 0x1f)));
      }
      state->fu.append(pl.begin() + 2, pl.end());
      if (pl[1] & 0x40) {
        state->stream += sc;
        state->stream += state->fu;
        state->fu.clear();
      }
    }
    if (p->marker) ++state->frames;
  }
}

Sender Relay::sender() {
  return [this](const protocol::WSMessage& m) { Deliver(m); };
}

void Relay::Deliver(const protocol::WSMessage& m) {
  std::shared_ptr<rtc::PeerConnection> pc;
  Connect how;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (m.type == protocol::WSType::kSessionClosed) {
      closed_.push_back(m);
      cv_.notify_all();
      return;
    }
    auto it = viewers_.find(m.session_id);
    if (it != viewers_.end()) pc = it->second.lock();
    how = modes_[m.session_id];
  }
  if (!pc) return;
  if (m.type == protocol::WSType::kAnswer && m.sdp) {
    (void)pc->SetRemoteDescription(rtc::SDPType::kAnswer, m.sdp->sdp);
  } else if (m.type == protocol::WSType::kCandidate && m.candidate && !how.drop_host_candidates) {
    (void)pc->AddICECandidate(*m.candidate);
  }
}

std::shared_ptr<Viewer> Relay::ConnectViewer(const std::string& id, Connect how, std::string* err) {
  auto fail = [&](const std::string& what) {
    *err = what;
    return nullptr;
  };
  if (base::Error e = manager_->NewSession(id, "")) return fail("new session: " + e.Text());
  auto v = std::make_shared<Viewer>();
  v->id = id;
  v->state_->holding = how.hold_viewer_candidates;
  auto pc = rtc::NewPeerConnection(Loopback());
  if (!pc.ok()) return fail(pc.error().Text());
  v->pc = *pc;
  {
    std::lock_guard<std::mutex> lock(mu_);
    viewers_[id] = v->pc;
    modes_[id] = how;
  }
  const std::shared_ptr<Viewer::State> state = v->state_;
  Manager* manager = manager_;
  v->pc->OnICECandidate([state, manager, id](const rtc::ICECandidate& c) {
    {
      std::lock_guard<std::mutex> lock(state->mu);
      if (state->holding) {
        state->held.push_back(c);
        return;
      }
    }
    manager->AddCandidate(id, c);
  });
  v->pc->OnConnectionStateChange([state](rtc::PeerConnectionState s) {
    if (s != rtc::PeerConnectionState::kConnected) return;
    std::lock_guard<std::mutex> lock(state->mu);
    state->connected = true;
    state->cv.notify_all();
  });
  v->pc->OnTrack([state](std::shared_ptr<rtc::RemoteTrack> t) {
    std::lock_guard<std::mutex> lock(state->mu);
    state->readers.emplace_back([state, t] { Viewer::ReadTrack(state, t); });
  });
  if (v->pc->AddReceiveOnlyTransceiver(rtc::MediaKind::kVideo) ||
      v->pc->AddReceiveOnlyTransceiver(rtc::MediaKind::kAudio)) {
    return fail("transceivers");
  }
  auto input = v->pc->CreateDataChannel("input");
  auto file = v->pc->CreateDataChannel("file");
  if (!input.ok() || !file.ok()) return fail("data channels");
  v->input = *input;
  v->file = *file;
  v->input->OnOpen([state] {
    std::lock_guard<std::mutex> lock(state->mu);
    state->input_open = true;
    state->cv.notify_all();
  });
  v->input->OnMessage([state](const rtc::DataChannelMessage& m) {
    auto msg = protocol::DecodeDCMessage(m.data);
    if (!msg.ok()) return;
    std::lock_guard<std::mutex> lock(state->mu);
    state->received.push_back(*msg);
    state->cv.notify_all();
  });
  v->file->OnMessage([state](const rtc::DataChannelMessage& m) {
    auto msg = protocol::DecodeFileMessage(m.data);
    if (!msg.ok()) return;
    std::lock_guard<std::mutex> lock(state->mu);
    state->acks.push_back(*msg);
    state->cv.notify_all();
  });
  auto offer = v->pc->CreateOffer();
  if (!offer.ok()) return fail(offer.error().Text());
  if (base::Error e = v->pc->SetLocalDescription(rtc::SDPType::kOffer, *offer)) {
    return fail(e.Text());
  }
  if (how.hold_viewer_candidates) {
    // Gathering on loopback is quick; the candidates reach the manager before the offer.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> lock(state->mu);
        if (!state->held.empty()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);
    std::vector<protocol::ICECandidate> held;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      held.swap(state->held);
      state->holding = false;
    }
    if (held.empty()) return fail("viewer gathered no candidates");
    for (const auto& c : held) manager_->AddCandidate(id, c);
  }
  if (base::Error e = manager_->HandleOffer(id, {"offer", *offer})) {
    return fail("handle offer: " + e.Text());
  }
  return v;
}

std::vector<protocol::WSMessage> Relay::SessionClosed() {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

bool Relay::WaitSessionClosed(const std::string& id, std::chrono::milliseconds limit,
                              protocol::WSMessage* out) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    for (const auto& m : closed_) {
      if (m.session_id == id) {
        if (out) *out = m;
        return true;
      }
    }
    return false;
  });
}

}  // namespace session::testing
