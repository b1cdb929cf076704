/*
 * Builds the in-process pair of peer connections the tests run on, and turns H.264 RTP payloads
 * back into an Annex B stream. Connect makes both connections, wires each one's callbacks to the
 * other or to the pair's logs, lists and counters, then runs one offer and answer with the viewer
 * offering. The callbacks fill the lists that HostChannel and ViewerTrack search under the same
 * mutex. The depacketizer stands apart and keeps only the fragmented unit it is assembling between
 * calls.
 */
#include "rtc/test/harness.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/process.h"

namespace rtc::test {

Configuration Loopback(const std::string& address) {
  Configuration c;
  c.local_addresses = {address};
  return c;
}

// Connect can return an error before it stores the connections, hence the null checks.
PeerPair::~PeerPair() {
  if (viewer->pc) viewer->pc->Close();
  if (host->pc) host->pc->Close();
}

// Null until a channel with that label has been announced, so wait on host_channel_count first.
std::shared_ptr<DataChannel> PeerPair::HostChannel(const std::string& label) {
  std::lock_guard<std::mutex> lock(mu);
  for (auto& c : host_channels) {
    if (c->Label() == label) return c;
  }
  return nullptr;
}

std::shared_ptr<RemoteTrack> PeerPair::ViewerTrack(MediaKind kind) {
  std::lock_guard<std::mutex> lock(mu);
  for (auto& t : viewer_tracks) {
    if (t->Kind() == kind) return t;
  }
  return nullptr;
}

// Returns an empty string on success and the error text otherwise; a late failure leaves the pair
// partly set up.
std::string Connect(PeerPair& pair, const std::vector<std::shared_ptr<LocalTrack>>& tracks,
                    const std::function<void(PeerPair&)>& setup) {
  Configuration host_config = Loopback(pair.host_address);
  Configuration viewer_config = Loopback(pair.viewer_address);
  host_config.ice_servers = viewer_config.ice_servers = pair.ice_servers;
  // The stack binds its sockets on threads a connection starts as it is made: made in a
  // namespace, a connection stays there.
  std::optional<base::Result<std::shared_ptr<PeerConnection>>> host, viewer;
  // A make_host_in hook that reports no error must have run this before returning, because the
  // result is dereferenced right after.
  auto make_host = [&] { host.emplace(NewPeerConnection(host_config)); };
  auto make_viewer = [&] { viewer.emplace(NewPeerConnection(viewer_config)); };
  if (!pair.make_host_in) {
    make_host();
  } else if (std::string err = pair.make_host_in(make_host); !err.empty()) {
    return err;
  }
  if (!pair.make_viewer_in) {
    make_viewer();
  } else if (std::string err = pair.make_viewer_in(make_viewer); !err.empty()) {
    return err;
  }
  if (!host->ok()) return host->error().Text();
  if (!viewer->ok()) return viewer->error().Text();
  // Stored only once both have succeeded, so a failure to make either leaves both unset.
  pair.host->pc = **host;
  pair.viewer->pc = **viewer;
  for (auto& t : tracks) {
    if (base::Error err = pair.host->pc->AddTrack(t)) return err.Text();
  }
  // Handlers hold weak references, as callers must.
  std::weak_ptr<Peer> wh = pair.host, wv = pair.viewer;
  pair.host->pc->OnICECandidate([wv](const ICECandidate& c) {
    if (auto v = wv.lock()) (void)v->pc->AddICECandidate(c);
  });
  pair.viewer->pc->OnICECandidate([wh](const ICECandidate& c) {
    if (auto h = wh.lock()) (void)h->pc->AddICECandidate(c);
  });
  pair.host->pc->OnConnectionStateChange([wh](PeerConnectionState s) {
    if (auto h = wh.lock()) h->pc_states.Add(s);
  });
  pair.viewer->pc->OnConnectionStateChange([wv](PeerConnectionState s) {
    if (auto v = wv.lock()) v->pc_states.Add(s);
  });
  pair.host->pc->OnICEConnectionStateChange([wh](ICEConnectionState s) {
    if (auto h = wh.lock()) h->ice_states.Add(s);
  });
  pair.viewer->pc->OnICEConnectionStateChange([wv](ICEConnectionState s) {
    if (auto v = wv.lock()) v->ice_states.Add(s);
  });
  PeerPair* p = &pair;  // the pair outlives both connections in every test
  pair.host->pc->OnDataChannel([p](std::shared_ptr<DataChannel> dc) {
    {
      std::lock_guard<std::mutex> lock(p->mu);
      p->host_channels.push_back(dc);
    }
    // Counted after the push, so a waiter that sees the count also finds the channel in the list.
    p->host_channel_count.Add();
  });
  pair.viewer->pc->OnTrack([p](std::shared_ptr<RemoteTrack> t) {
    {
      std::lock_guard<std::mutex> lock(p->mu);
      p->viewer_tracks.push_back(t);
    }
    p->viewer_track_count.Add();
  });
  for (MediaKind kind : {MediaKind::kVideo, MediaKind::kAudio}) {
    if (!pair.receive_media) break;
    if (base::Error err = pair.viewer->pc->AddReceiveOnlyTransceiver(kind)) return err.Text();
  }
  // Created before the offer so that it carries a data section even when no media is received.
  auto input = pair.viewer->pc->CreateDataChannel("input");
  if (!input.ok()) return input.error().Text();
  auto file = pair.viewer->pc->CreateDataChannel("file");
  if (!file.ok()) return file.error().Text();
  pair.viewer_input = *input;
  pair.viewer_file = *file;
  // Runs with the default handlers in place and no description set, so a test can replace handlers
  // or try early candidates.
  if (setup) setup(pair);

  auto offer = pair.viewer->pc->CreateOffer();
  if (!offer.ok()) return offer.error().Text();
  if (auto err = pair.viewer->pc->SetLocalDescription(SDPType::kOffer, *offer)) return err.Text();
  if (auto err = pair.host->pc->SetRemoteDescription(SDPType::kOffer, *offer)) return err.Text();
  auto answer = pair.host->pc->CreateAnswer();
  if (!answer.ok()) return answer.error().Text();
  if (auto err = pair.host->pc->SetLocalDescription(SDPType::kAnswer, *answer)) {
    return err.Text();
  }
  if (auto err = pair.viewer->pc->SetRemoteDescription(SDPType::kAnswer, *answer)) {
    return err.Text();
  }
  return "";
}

void H264Depacketizer::Push(const std::vector<uint8_t>& p, std::string* out) {
  // The explicit length keeps the leading zero bytes, at which a plain C string would end.
  static const std::string kStart("\0\0\0\1", 4);
  if (p.empty()) return;
  uint8_t type = p[0] & 0x1f;
  if (type >= 1 && type <= 23) {
    *out += kStart;
    out->append(reinterpret_cast<const char*>(p.data()), p.size());
  } else if (type == 24) {  // STAP-A
    size_t i = 1;
    // Each unit follows a two-byte big-endian size: with 00 05 at index 1, n is 5, bytes 3 to 7
    // are copied and i moves to 8.
    while (i + 2 <= p.size()) {
      size_t n = (p[i] << 8) | p[i + 1];
      i += 2;
      if (i + n > p.size()) break;
      *out += kStart;
      out->append(reinterpret_cast<const char*>(p.data() + i), n);
      i += n;
    }
  } else if (type == 28 && p.size() >= 2) {  // FU-A
    bool start = p[1] & 0x80, end = p[1] & 0x40;
    if (start) {
      fu_.clear();
      // Rebuilds the unit's header from the indicator's top three bits and the fragment header's
      // type: 0x7c and 0x85 give 0x60 | 0x05 = 0x65.
      fu_ += static_cast<char>((p[0] & 0xe0) | (p[1] & 0x1f));
    } else if (fu_.empty()) {
      // A fragment whose start was not seen is dropped.
      return;
    }
    fu_.append(reinterpret_cast<const char*>(p.data() + 2), p.size() - 2);
    // Output waits for the last fragment; a unit that never ends is discarded at the next start.
    if (end) {
      *out += kStart;
      *out += fu_;
      fu_.clear();
    }
  }
}

}  // namespace rtc::test
