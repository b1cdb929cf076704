#include "viewer/test/fake_host.h"

#include "protocol/messages.h"

namespace viewer::testing {

using namespace std::chrono_literals;

FakeHost::FakeHost(net::testing::WSTestServer& server, Options options)
    : options_(std::move(options)) {
  auto conn = server.Accept(10s);
  if (!conn) return;
  if (!conn->Next(5s)) return;  // hello
  conn->Send(R"({"type":"hello_ok"})");
  conn_ = conn;
  reader_ = std::thread([this] { Serve(); });
}

FakeHost::~FakeHost() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  ClosePeer();
}

void FakeHost::ClosePeer() {
  std::shared_ptr<rtc::PeerConnection> pc;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pc = pc_;
  }
  if (pc) pc->Close();
}

void FakeHost::Serve() {
  while (!stop_) {
    auto text = conn_->Next(100ms);
    if (!text) continue;
    auto m = protocol::DecodeWSMessage(*text);
    if (!m.ok()) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      signaling_.push_back(*text);
    }
    cv_.notify_all();
    if (m->type == protocol::WSType::kConnect) {
      protocol::WSMessage c;
      c.type = protocol::WSType::kConnected;
      c.session_id = "s-1";
      c.device_id =
          options_.connected_device_id.empty() ? m->device_id : options_.connected_device_id;
      conn_->Send(protocol::Encode(c));
    } else if (m->type == protocol::WSType::kOffer && m->sdp) {
      OnOffer(m->session_id, m->sdp->sdp);
    } else if (m->type == protocol::WSType::kCandidate && m->candidate) {
      std::shared_ptr<rtc::PeerConnection> pc;
      {
        std::lock_guard<std::mutex> lock(mu_);
        pc = pc_;
      }
      if (pc) (void)pc->AddICECandidate(*m->candidate);
    }
  }
}

void FakeHost::OnOffer(const std::string& sid, const std::string& sdp) {
  rtc::Configuration cfg;
  cfg.local_addresses = {"127.0.0.1"};
  auto created = rtc::NewPeerConnection(cfg);
  if (!created.ok()) return;
  std::shared_ptr<rtc::PeerConnection> pc = *created;
  auto conn = conn_;
  pc->OnICECandidate([this, conn, sid](const rtc::ICECandidate& c) {
    protocol::WSMessage m;
    m.type = protocol::WSType::kCandidate;
    m.session_id = sid;
    m.candidate = c;
    conn->Send(protocol::Encode(m));
    std::lock_guard<std::mutex> lock(mu_);
    ++local_candidates_;
    cv_.notify_all();
  });
  pc->OnDataChannel([this](std::shared_ptr<rtc::DataChannel> ch) {
    const std::string label = ch->Label();
    std::weak_ptr<rtc::DataChannel> weak = ch;
    ch->OnMessage([this, label](const rtc::DataChannelMessage& msg) {
      std::lock_guard<std::mutex> lock(mu_);
      (label == "input" ? input_msgs_ : file_msgs_).push_back(msg.data);
      cv_.notify_all();
    });
    std::lock_guard<std::mutex> lock(mu_);
    (label == "input" ? input_ : file_) = ch;
    cv_.notify_all();
  });
  {
    std::lock_guard<std::mutex> lock(mu_);
    pc_ = pc;
  }
  if (pc->SetRemoteDescription(rtc::SDPType::kOffer, sdp)) return;
  auto answer = pc->CreateAnswer();
  if (!answer.ok()) return;
  if (pc->SetLocalDescription(rtc::SDPType::kAnswer, *answer)) return;
  if (options_.candidates_first) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return local_candidates_ > 0; });
    lock.unlock();
    std::this_thread::sleep_for(200ms);  // the rest of this round of gathering
  }
  protocol::WSMessage a;
  a.type = protocol::WSType::kAnswer;
  a.session_id = sid;
  a.sdp = protocol::SessionDescription{"answer", pc->LocalDescription()};
  conn_->Send(protocol::Encode(a));
}

std::vector<std::string> FakeHost::Input() {
  std::lock_guard<std::mutex> lock(mu_);
  return input_msgs_;
}
std::vector<std::string> FakeHost::File() {
  std::lock_guard<std::mutex> lock(mu_);
  return file_msgs_;
}
std::vector<std::string> FakeHost::Signaling() {
  std::lock_guard<std::mutex> lock(mu_);
  return signaling_;
}

int FakeHost::WaitIn(const std::vector<std::string>& list, const std::string& prefix,
                     std::chrono::milliseconds limit, size_t from) {
  std::unique_lock<std::mutex> lock(mu_);
  int found = -1;
  cv_.wait_for(lock, limit, [&] {
    for (size_t i = from; i < list.size(); ++i) {
      if (list[i].rfind(prefix, 0) == 0) {
        found = static_cast<int>(i);
        return true;
      }
    }
    return false;
  });
  return found;
}

int FakeHost::WaitInput(const std::string& prefix, std::chrono::milliseconds limit, size_t from) {
  return WaitIn(input_msgs_, prefix, limit, from);
}
int FakeHost::WaitFile(const std::string& prefix, std::chrono::milliseconds limit, size_t from) {
  return WaitIn(file_msgs_, prefix, limit, from);
}

bool FakeHost::WaitSignaling(const std::string& part, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    for (const auto& s : signaling_) {
      if (s.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

bool FakeHost::WaitChannels(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(mu_);
  // Ready states change without a notification here: look again now and then.
  while (!(input_ && file_ && input_->ReadyState() == rtc::DataChannelState::kOpen &&
           file_->ReadyState() == rtc::DataChannelState::kOpen)) {
    if (std::chrono::steady_clock::now() > until) return false;
    cv_.wait_for(lock, 20ms);
  }
  return true;
}

void FakeHost::SendInput(const std::string& text) {
  std::shared_ptr<rtc::DataChannel> ch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ch = input_;
  }
  if (ch) (void)ch->SendText(text);
}

void FakeHost::SendFile(const std::string& text) {
  std::shared_ptr<rtc::DataChannel> ch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ch = file_;
  }
  if (ch) (void)ch->SendText(text);
}

void FakeHost::SendWS(const std::string& text) { conn_->Send(text); }

}  // namespace viewer::testing
