#include "session/manager.h"

#include <atomic>
#include <optional>
#include <utility>

#include "base/log.h"
#include "session/manager_impl.h"

namespace session {

namespace {

// The manager the host holds. The stack's callbacks share the inside only for the length of a
// call; this owner closes it when destroyed, on the owner's thread.
class OwningManager final : public Manager {
 public:
  explicit OwningManager(std::shared_ptr<ManagerImpl> impl) : impl_(std::move(impl)) {}
  ~OwningManager() override { impl_->Close(); }
  OwningManager(const OwningManager&) = delete;
  OwningManager& operator=(const OwningManager&) = delete;

  base::Error NewSession(const std::string& id, const std::string& viewer) override {
    return impl_->NewSession(id, viewer);
  }
  base::Error HandleOffer(const std::string& id, const protocol::SessionDescription& sdp) override {
    return impl_->HandleOffer(id, sdp);
  }
  void AddCandidate(const std::string& id, const protocol::ICECandidate& candidate) override {
    impl_->AddCandidate(id, candidate);
  }
  void SessionEnded(const std::string& id, const std::string& reason) override {
    impl_->SessionEnded(id, reason);
  }
  bool CloseLocal(const std::string& id) override { return impl_->CloseLocal(id); }
  void CloseAll() override { impl_->CloseAll(); }
  void Close() override { impl_->Close(); }
  void SetICEServerProvider(ICEServerProvider provider) override {
    impl_->ice.SetProvider(std::move(provider));
  }
  void SetAudioCapturer(std::shared_ptr<capture::AudioSource> cap) override {
    impl_->media.SetAudioCapturer(std::move(cap));
  }
  void SetKeyframeHook(std::function<void()> hook) override {
    impl_->media.SetKeyframeHook(std::move(hook));
  }
  std::vector<protocol::ICEServer> ICEServers() override { return impl_->ice.Servers(); }
  size_t SessionCount() const override { return impl_->sessions.Size(); }

 private:
  const std::shared_ptr<ManagerImpl> impl_;
};

}  // namespace

base::Result<std::unique_ptr<Manager>> NewManager(std::shared_ptr<capture::Encoder> enc,
                                                  std::shared_ptr<input::Injector> inj, Sender send,
                                                  std::string stun, int fps,
                                                  ManagerOptions options) {
  base::Result<std::shared_ptr<rtc::LocalTrack>> video =
      rtc::NewLocalTrack(rtc::CodecCapability{"video/H264", 0, 0}, "video", "corvane");
  if (!video.ok()) return base::Error::Wrap("create video track", video.error());
  base::Result<std::shared_ptr<rtc::LocalTrack>> audio =
      rtc::NewLocalTrack(rtc::CodecCapability{"audio/opus", 48000, 2}, "audio", "corvane");
  if (!audio.ok()) return base::Error::Wrap("create audio track", audio.error());
  auto impl =
      std::make_shared<ManagerImpl>(std::move(enc), std::move(inj), std::move(send),
                                    std::move(stun), fps, std::move(options), *video, *audio);
  impl->media.StartVideoPump();
  impl->control.StartClipboardWatcher();
  return std::unique_ptr<Manager>(std::make_unique<OwningManager>(std::move(impl)));
}

ManagerImpl::ManagerImpl(std::shared_ptr<capture::Encoder> encoder,
                         std::shared_ptr<input::Injector> injector, Sender sender,
                         std::string stun_url, int fps, ManagerOptions opts,
                         std::shared_ptr<rtc::LocalTrack> video,
                         std::shared_ptr<rtc::LocalTrack> audio)
    : send(std::move(sender)),
      options(std::move(opts)),
      track(std::move(video)),
      audio_track(std::move(audio)),
      ice(std::move(stun_url), options.local_addresses),
      media(std::move(encoder), track, audio_track, fps, options.now, sessions),
      control(std::move(injector), options.clipboard, sessions, media, tasks, options.now),
      tasks(options.clock) {}

base::Error ManagerImpl::NewSession(const std::string& id, const std::string& viewer) {
  if (base::Error err = sessions.Reserve(id, viewer)) return err;
  // Until the session is in the registry (or was never made), the reservation holds its place.
  bool reserved = true;
  struct Release {
    SessionRegistry& sessions;
    const std::string& viewer;
    bool& reserved;
    ~Release() {
      if (reserved) sessions.Unreserve(viewer);
    }
  } release{sessions, viewer, reserved};
  const rtc::Configuration cfg = ice.PeerConfiguration();
  base::Result<std::shared_ptr<rtc::PeerConnection>> created =
      new_peer_connection ? new_peer_connection(cfg) : rtc::NewPeerConnection(cfg);
  if (!created.ok()) return base::Error::Wrap("create peer connection", created.error());
  std::shared_ptr<rtc::PeerConnection> pc = *created;
  if (base::Error err = pc->AddTrack(track)) {
    pc->Close();
    return base::Error::Wrap("add track", err);
  }
  // Without the audio track the session still carries video and the channels.
  if (base::Error err = pc->AddTrack(audio_track)) {
    base::LogDebug("add audio track", {{"session", id}, {"err", err}});
  }

  auto s = std::make_shared<PeerSession>();
  s->id = id;
  s->viewer = viewer;
  s->pc = pc;
  pc->OnPictureLossIndication(SessionHandler(s, &ManagerImpl::OnPictureLoss));
  pc->OnICECandidate(SessionHandler(s, &ManagerImpl::OnLocalCandidate));
  pc->OnDataChannel(SessionHandler(s, &ManagerImpl::OnDataChannel));
  pc->OnICEConnectionStateChange(SessionHandler(s, &ManagerImpl::OnICEState));
  pc->OnConnectionStateChange(SessionHandler(s, &ManagerImpl::OnPCState));

  const SessionRegistry::Added added = sessions.Add(s);
  reserved = false;
  if (!added.kept) {
    // Close has run meanwhile; nothing may outlive it.
    pc->Close();
    return base::Error::New("session manager closed");
  }
  if (added.replaced) {
    // The server reused a live identifier: the older peer connection goes, silently.
    base::LogWarn("session replaced", {{"session", id}});
    CloseSession(added.replaced);
  }
  media.AcquireEncoder(added.first);
  base::LogInfo("session created", {{"session", id}});
  return {};
}

void ManagerImpl::OnLocalCandidate(const std::shared_ptr<PeerSession>& s,
                                   const rtc::ICECandidate& c) {
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (!s->answer_sent) {
      s->local_pending.push_back(c);
      return;
    }
  }
  SendCandidate(s->id, c);
}

void ManagerImpl::OnDataChannel(const std::shared_ptr<PeerSession>& s,
                                const std::shared_ptr<rtc::DataChannel>& dc) {
  if (!dc) return;
  const std::string label = dc->Label();
  const std::weak_ptr<ManagerImpl> weak_self = weak_from_this();
  const std::weak_ptr<PeerSession> weak_session = s;
  const std::weak_ptr<rtc::DataChannel> weak_dc = dc;
  if (label == "file") {
    auto recv = std::make_shared<FileReceiver>(
        [weak_dc](const std::string& text) {
          auto ch = weak_dc.lock();
          if (!ch) return;
          if (base::Error err = ch->SendText(text)) {
            base::LogDebug("file answer not sent", {{"err", err}});
          }
        },
        options.download_dir);
    std::shared_ptr<FileReceiver> earlier;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      earlier = std::exchange(s->file_recv, recv);
    }
    if (earlier) earlier->CloseAll();
    const std::weak_ptr<FileReceiver> weak_recv = recv;
    dc->OnMessage([weak_recv](const rtc::DataChannelMessage& m) {
      if (!m.is_string) return;
      if (auto r = weak_recv.lock()) r->HandleMessage(m.data);
    });
    dc->OnClose([weak_recv] {
      if (auto r = weak_recv.lock()) r->CloseAll();
    });
  } else if (label == "input") {
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->dc = dc;
    }
    // The channel may already be open when it is announced; the list goes out once either way.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    auto announce = [weak_self, weak_dc, sent] {
      auto self = weak_self.lock();
      auto ch = weak_dc.lock();
      if (!self || !ch) return;
      if (!sent->exchange(true)) self->control.SendMonitors(ch);
    };
    dc->OnOpen(announce);
    dc->OnMessage([weak_self, weak_session](const rtc::DataChannelMessage& m) {
      if (!m.is_string) return;
      auto self = weak_self.lock();
      auto sess = weak_session.lock();
      if (self && sess) self->control.HandleInput(sess, m.data);
    });
    if (dc->ReadyState() == rtc::DataChannelState::kOpen) announce();
  }
}

void ManagerImpl::OnICEState(const std::shared_ptr<PeerSession>& s, rtc::ICEConnectionState state) {
  base::LogInfo("ice state", {{"session", s->id}, {"state", rtc::ToString(state)}});
  const std::weak_ptr<ManagerImpl> weak_self = weak_from_this();
  const std::weak_ptr<PeerSession> weak_session = s;
  switch (state) {
    case rtc::ICEConnectionState::kDisconnected:
      tasks.PostDelayed(kICEDisconnectedTimeout, [weak_self, weak_session] {
        auto self = weak_self.lock();
        auto sess = weak_session.lock();
        if (!self || !sess) return;
        if (sess->pc->ICEState() != rtc::ICEConnectionState::kDisconnected) return;
        self->EndSession(sess, "ice disconnected timeout");
      });
      break;
    case rtc::ICEConnectionState::kFailed:
    case rtc::ICEConnectionState::kClosed: {
      // Never inside the handler: ending the session closes this very peer connection.
      std::string reason = "ice " + std::string(rtc::ToString(state));
      tasks.Post([weak_self, weak_session, reason] {
        auto self = weak_self.lock();
        auto sess = weak_session.lock();
        if (self && sess) self->EndSession(sess, reason);
      });
      break;
    }
    default:
      break;
  }
}

void ManagerImpl::OnPCState(const std::shared_ptr<PeerSession>& s, rtc::PeerConnectionState state) {
  base::LogInfo("pc state", {{"session", s->id}, {"state", rtc::ToString(state)}});
  if (state == rtc::PeerConnectionState::kConnected) {
    std::optional<std::chrono::steady_clock::time_point> first;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      if (!s->connected_at) first = s->connected_at = media.Now();
    }
    // The stack sends a newly connected viewer nothing before a key picture: ask for one now
    // rather than wait for the next regular one.
    if (first) media.ConnectionUp(*first);
  }
  if (state != rtc::PeerConnectionState::kFailed && state != rtc::PeerConnectionState::kClosed) {
    return;
  }
  const std::weak_ptr<ManagerImpl> weak_self = weak_from_this();
  const std::weak_ptr<PeerSession> weak_session = s;
  std::string reason = "pc " + std::string(rtc::ToString(state));
  tasks.Post([weak_self, weak_session, reason] {
    auto self = weak_self.lock();
    auto sess = weak_session.lock();
    if (self && sess) self->EndSession(sess, reason);
  });
}

void ManagerImpl::OnPictureLoss(const std::shared_ptr<PeerSession>& s) {
  bool first;
  std::optional<std::chrono::steady_clock::time_point> connected;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    first = !std::exchange(s->saw_pli, true);
    connected = s->connected_at;
  }
  media.PictureLoss(first, connected);
}

void ManagerImpl::SendCandidate(const std::string& id, const protocol::ICECandidate& c) {
  if (!send) return;
  protocol::WSMessage msg;
  msg.type = protocol::WSType::kCandidate;
  msg.session_id = id;
  msg.candidate = c;
  send(msg);
}

base::Error ManagerImpl::HandleOffer(const std::string& id,
                                     const protocol::SessionDescription& sdp) {
  std::shared_ptr<PeerSession> s = sessions.Find(id);
  if (!s) return base::Error::New("unknown session " + id);
  if (base::Error err = s->pc->SetRemoteDescription(rtc::SDPType::kOffer, sdp.sdp)) {
    return base::Error::Wrap("set remote description", err);
  }
  base::Result<std::string> answer = s->pc->CreateAnswer();
  if (!answer.ok()) return base::Error::Wrap("create answer", answer.error());
  if (base::Error err = s->pc->SetLocalDescription(rtc::SDPType::kAnswer, *answer)) {
    return base::Error::Wrap("set local description", err);
  }
  if (send) {
    protocol::WSMessage msg;
    msg.type = protocol::WSType::kAnswer;
    msg.session_id = id;
    msg.sdp = protocol::SessionDescription{"answer", *answer};
    send(msg);
  }
  std::vector<protocol::ICECandidate> local;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    s->answer_sent = true;
    local.swap(s->local_pending);
  }
  // Gathering began inside SetLocalDescription; what it found so far follows the answer.
  for (const protocol::ICECandidate& c : local) SendCandidate(id, c);
  return {};
}

void ManagerImpl::AddCandidate(const std::string& id, const protocol::ICECandidate& candidate) {
  std::shared_ptr<PeerSession> s = sessions.Find(id);
  if (!s) return;
  // The connection holds a candidate that comes before the offer until the offer is set.
  if (base::Error err = s->pc->AddICECandidate(candidate)) {
    candidate_log.Log(base::LogLevel::kWarn, "add candidate", {{"session", id}, {"err", err}}, id);
  }
}

void ManagerImpl::SessionEnded(const std::string& id, const std::string& reason) {
  if (CloseLocal(id)) SendSessionClosed(id, reason);
}

void ManagerImpl::EndSession(const std::shared_ptr<PeerSession>& s, const std::string& reason) {
  if (!sessions.Remove(s)) return;
  CloseSession(s);
  media.ReleaseEncoder();
  SendSessionClosed(s->id, reason);
}

void ManagerImpl::SendSessionClosed(const std::string& id, const std::string& reason) {
  if (!send) return;
  protocol::WSMessage msg;
  msg.type = protocol::WSType::kSessionClosed;
  msg.session_id = id;
  msg.reason = reason;
  send(msg);
}

bool ManagerImpl::CloseLocal(const std::string& id) {
  std::shared_ptr<PeerSession> s = sessions.Take(id);
  if (!s) return false;
  CloseSession(s);
  media.ReleaseEncoder();
  return true;
}

void ManagerImpl::CloseSession(const std::shared_ptr<PeerSession>& s) {
  std::shared_ptr<FileReceiver> recv;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    recv = s->file_recv;
  }
  if (recv) recv->CloseAll();
  s->pc->Close();
  // After Close no message of this session is handled any more, so nothing it sends can press a
  // key again once this has let go of them.
  control.ReleaseHeld(*s);
  base::LogInfo("session closed", {{"session", s->id}});
}

void ManagerImpl::CloseAll() {
  for (const std::string& id : sessions.Ids()) CloseLocal(id);
}

void ManagerImpl::Close() {
  std::call_once(close_once, [this] {
    // Nothing is added or started from here on; then the sessions go, then the threads.
    sessions.MarkClosed();
    media.MarkClosed();
    CloseAll();
    media.RequestStop();
    control.Stop();
    tasks.Stop();
    media.JoinVideoPump();
    control.Join();
    media.JoinAudioPumps();
  });
}

}  // namespace session
