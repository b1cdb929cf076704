// The session manager's stand-in and the parts the host service owns (the fakes of the session
// tests), recording what the service does with them in one ordered event list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/sync.h"
#include "host/parts.h"
#include "session/test/fakes.h"

namespace host::testing {

// Everything the fakes and the owner's callbacks saw, in order.
class Events {
 public:
  void Add(std::string e) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  std::vector<std::string> All() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Waits until e has been seen at least n times in all.
  bool WaitFor(const std::string& e, std::chrono::milliseconds timeout, int n = 1) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return CountLocked(e) >= n; });
  }
  int Count(const std::string& e) const {
    std::lock_guard<std::mutex> lock(mu_);
    return CountLocked(e);
  }

 private:
  int CountLocked(const std::string& e) const {
    int n = 0;
    for (const auto& x : events_) n += x == e;
    return n;
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// Session ids starting with "bad" fail; the calls are recorded as "call id[ detail]".
class FakeManager : public session::Manager {
 public:
  FakeManager(std::shared_ptr<Events> ev, std::shared_ptr<base::Completion> slow)
      : ev_(std::move(ev)), slow_(std::move(slow)) {}
  base::Error NewSession(const std::string& id, const std::string& viewer) override {
    // A session named "slow..." takes until the test releases it (a stalled ICE request).
    if (id.rfind("slow", 0) == 0) slow_->Wait();
    ev_->Add("NewSession " + id + (viewer.empty() ? "" : " viewer=" + viewer));
    if (id.rfind("bad", 0) == 0) return base::Error::New("create peer connection: no stack");
    return base::Error();
  }
  base::Error HandleOffer(const std::string& id, const protocol::SessionDescription& sdp) override {
    ev_->Add("HandleOffer " + id + " " + sdp.sdp);
    if (id.rfind("bad", 0) == 0) return base::Error::New("unknown session");
    return base::Error();
  }
  void AddCandidate(const std::string& id, const protocol::ICECandidate& c) override {
    ev_->Add("AddCandidate " + id + " " + c.candidate);
  }
  void SessionEnded(const std::string& id, const std::string& reason) override {
    ev_->Add("SessionEnded " + id + " " + reason);
  }
  bool CloseLocal(const std::string& id) override {
    ev_->Add("CloseLocal " + id);
    return true;
  }
  void CloseAll() override { ev_->Add("CloseAll"); }
  void Close() override { ev_->Add("manager close"); }
  void SetAudioCapturer(std::shared_ptr<capture::AudioSource>) override {
    ev_->Add("SetAudioCapturer");
  }
  void SetICEServerProvider(session::ICEServerProvider p) override {
    ev_->Add("SetICEServerProvider");
    provider = std::move(p);
  }
  void SetKeyframeHook(std::function<void()>) override { ev_->Add("SetKeyframeHook"); }
  std::vector<protocol::ICEServer> ICEServers() override {
    if (!provider) return {};
    return provider();
  }
  size_t SessionCount() const override { return 0; }

  session::ICEServerProvider provider;

 private:
  std::shared_ptr<Events> ev_;
  std::shared_ptr<base::Completion> slow_;
};

// Parts that build the fakes above. The last manager's Sender stays reachable for the tests.
struct FakeParts {
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<std::atomic<int>> screen_width = std::make_shared<std::atomic<int>>(1920);
  std::shared_ptr<std::atomic<bool>> injector_fails = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> manager_fails = std::make_shared<std::atomic<bool>>(false);
  // Releases the managers' "slow..." sessions.
  std::shared_ptr<base::Completion> slow_sessions = std::make_shared<base::Completion>();
  // Set: the parts warm up ("warm up"), holding until it fires.
  std::shared_ptr<base::Completion> warm_up_release;

  struct Last {
    std::mutex mu;
    session::Sender send;
    FakeManager* manager = nullptr;
  };
  std::shared_ptr<Last> last = std::make_shared<Last>();

  session::Sender Sender() {
    std::lock_guard<std::mutex> lock(last->mu);
    return last->send;
  }

  Parts Make() {
    Parts p;
    auto ev = events;
    auto width = screen_width;
    auto inj_fails = injector_fails;
    auto mgr_fails = manager_fails;
    auto keep = last;
    auto slow = slow_sessions;
    p.injector = [ev, width, inj_fails]() -> base::Result<std::shared_ptr<input::Injector>> {
      ev->Add("injector");
      if (*inj_fails) return base::Error::New("no display");
      auto inj = std::make_shared<session::testing::FakeInjector>();
      // The width follows the test's knob; 0 stands for a failed reading.
      inj->screen_size = [width] {
        const int w = width->load();
        return w > 0 ? input::Size{w, w * 9 / 16} : input::Size{0, 0};
      };
      return std::shared_ptr<input::Injector>(std::move(inj));
    };
    p.encoder = [ev](const std::string& ffmpeg, int fps, int kbps, int w, int h) {
      ev->Add("encoder " + ffmpeg + " " + std::to_string(fps) + " " + std::to_string(kbps) + " " +
              std::to_string(w) + "x" + std::to_string(h));
      auto enc = std::make_shared<session::testing::FakeEncoder>(fps, kbps);
      enc->on_close = [ev] { ev->Add("encoder close"); };
      return std::shared_ptr<capture::Encoder>(std::move(enc));
    };
    p.audio = [ev](const std::string& ffmpeg, bool enabled) {
      ev->Add("audio " + ffmpeg + " " + (enabled ? "on" : "off"));
      auto audio = std::make_shared<session::testing::FakeAudio>();
      audio->on_close = [ev] { ev->Add("audio close"); };
      return std::shared_ptr<capture::AudioSource>(std::move(audio));
    };
    if (auto release = warm_up_release) {
      p.warm_up = [ev, release] {
        ev->Add("warm up");
        (void)release->WaitFor(std::chrono::seconds(10));
      };
    }
    p.manager = [ev, mgr_fails, keep, slow](
                    std::shared_ptr<capture::Encoder>, std::shared_ptr<input::Injector>,
                    session::Sender send, const std::string& stun,
                    int fps) -> base::Result<std::unique_ptr<session::Manager>> {
      ev->Add("manager " + stun + " " + std::to_string(fps));
      if (*mgr_fails) return base::Error::New("create video track: no codec");
      auto m = std::make_unique<FakeManager>(ev, slow);
      std::lock_guard<std::mutex> lock(keep->mu);
      keep->send = std::move(send);
      keep->manager = m.get();
      return std::unique_ptr<session::Manager>(std::move(m));
    };
    return p;
  }
};

}  // namespace host::testing
