#include "rtc/test/harness.h"

#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace rtc::test {

Configuration Loopback() {
  Configuration c;
  c.LocalAddresses = {"127.0.0.1"};
  return c;
}

PeerPair::~PeerPair() {
  if (viewer->pc) viewer->pc->Close();
  if (host->pc) host->pc->Close();
}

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

std::string Connect(PeerPair& pair, const std::vector<std::shared_ptr<LocalTrack>>& tracks,
                    const std::function<void(PeerPair&)>& setup) {
  auto host = NewPeerConnection(Loopback());
  if (!host.ok()) return host.error().Text();
  auto viewer = NewPeerConnection(Loopback());
  if (!viewer.ok()) return viewer.error().Text();
  pair.host->pc = *host;
  pair.viewer->pc = *viewer;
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
    p->host_channel_count.Add();
  });
  pair.viewer->pc->OnTrack([p](std::shared_ptr<RemoteTrack> t) {
    {
      std::lock_guard<std::mutex> lock(p->mu);
      p->viewer_tracks.push_back(t);
    }
    p->viewer_track_count.Add();
  });
  if (base::Error err = pair.viewer->pc->AddReceiveOnlyTransceiver(MediaKind::kVideo)) {
    return err.Text();
  }
  if (base::Error err = pair.viewer->pc->AddReceiveOnlyTransceiver(MediaKind::kAudio)) {
    return err.Text();
  }
  auto input = pair.viewer->pc->CreateDataChannel("input");
  if (!input.ok()) return input.error().Text();
  auto file = pair.viewer->pc->CreateDataChannel("file");
  if (!file.ok()) return file.error().Text();
  pair.viewer_input = *input;
  pair.viewer_file = *file;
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
  static const std::string kStart("\0\0\0\1", 4);
  if (p.empty()) return;
  uint8_t type = p[0] & 0x1f;
  if (type >= 1 && type <= 23) {
    *out += kStart;
    out->append(reinterpret_cast<const char*>(p.data()), p.size());
  } else if (type == 24) {  // STAP-A
    size_t i = 1;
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
      fu_ += static_cast<char>((p[0] & 0xe0) | (p[1] & 0x1f));
    } else if (fu_.empty()) {
      return;
    }
    fu_.append(reinterpret_cast<const char*>(p.data() + 2), p.size() - 2);
    if (end) {
      *out += kStart;
      *out += fu_;
      fu_.clear();
    }
  }
}

namespace {

std::string RunFFmpeg(const std::vector<std::string>& args, const std::string& input) {
  auto path = platform::LookPath("ffmpeg");
  if (!path.ok()) return "";
  platform::ProcessOptions opts;
  opts.program = *path;
  opts.args = args;
  opts.stdin_mode = input.empty() ? platform::Stdio::kDiscard : platform::Stdio::kPipe;
  opts.stdout_mode = platform::Stdio::kPipe;
  auto proc = platform::Process::Start(opts);
  if (!proc.ok()) return "";
  std::thread writer([&] {
    if (!input.empty()) {
      (void)(*proc)->Stdin()->Write(input);
      (*proc)->CloseStdin();
    }
  });
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = (*proc)->Stdout()->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    out.append(buf, *n);
  }
  writer.join();
  (*proc)->Wait();
  return out;
}

}  // namespace

std::vector<std::string> MakeAccessUnits(int frames) {
  std::string stream = RunFFmpeg({"-hide_banner",
                                  "-v",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=size=320x240:rate=30",
                                  "-frames:v",
                                  std::to_string(frames),
                                  "-c:v",
                                  "libx264",
                                  "-profile:v",
                                  "baseline",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-g",
                                  "30",
                                  "-bf",
                                  "0",
                                  "-x264-params",
                                  "aud=1",
                                  "-f",
                                  "h264",
                                  "-"},
                                 "");
  // Access units start at each access unit delimiter (NAL type 9).
  std::vector<std::string> units;
  size_t start = std::string::npos;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
        (stream[i + 4] & 0x1f) == 9) {
      if (start != std::string::npos) units.push_back(stream.substr(start, i - start));
      start = i;
    }
  }
  if (start != std::string::npos) units.push_back(stream.substr(start));
  return units;
}

int DecodeFrames(const std::string& annexb) {
  std::string raw = RunFFmpeg({"-hide_banner", "-v", "error", "-f", "h264", "-i", "-", "-f",
                               "rawvideo", "-pix_fmt", "gray", "-"},
                              annexb);
  return static_cast<int>(raw.size() / (320 * 240));
}

namespace {
long StatusField(const std::string& key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      std::istringstream in(line.substr(key.size() + 1));
      long v = 0;
      in >> v;
      return v;
    }
  }
  return -1;
}
}  // namespace

long ProcessThreads() { return StatusField("Threads"); }
long ProcessRssKb() { return StatusField("VmRSS"); }

}  // namespace rtc::test
