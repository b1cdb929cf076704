// Test doubles of the session manager's collaborators: encoder, audio source, injector,
// clipboard, a data channel that records what was sent and a peer connection driven by hand.
// The one set of them, for the tests of the session and of the host (target
// session_test_fakes).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/audio_capturer.h"
#include "capture/encoder.h"
#include "clipboard/clipboard.h"
#include "input/injector.h"
#include "rtc/rtc.h"
#include "tests/support/eventually.h"

namespace session::testing {

using test_support::Eventually;

class FakeEncoder : public capture::Encoder,
                    public capture::Reconfigurable,
                    public capture::KeyframeSource {
 public:
  explicit FakeEncoder(int fps = 30, int kbps = 4000) : fps_(fps), kbps_(kbps) {}

  base::Error Acquire() override {
    if (on_acquire) on_acquire();
    std::lock_guard<std::mutex> lock(mu_);
    ++acquires_;
    if (fail_acquire_) return base::Error::New("ffmpeg not found");
    ++refs_;
    return {};
  }
  void Release() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++releases_;
    if (refs_ > 0) --refs_;
  }
  std::shared_ptr<capture::AccessUnitQueue> Output() override { return out_; }
  capture::FrameSize ScreenSize() override { return {1280, 720}; }
  void Close() override {
    out_->Close();
    if (on_close) on_close();
  }

  capture::QualitySettings Quality() override {
    if (on_quality) on_quality();
    std::lock_guard<std::mutex> lock(mu_);
    return {fps_, kbps_};
  }
  // Run at the start of every Acquire and Quality call and at the end of every Close; set before
  // the encoder is shared.
  std::function<void()> on_acquire;
  std::function<void()> on_quality;
  std::function<void()> on_close;
  void SetQuality(int fps, int kbps) override {
    std::lock_guard<std::mutex> lock(mu_);
    fps_ = fps;
    kbps_ = kbps;
    qualities_.push_back({fps, kbps});
  }
  void SetMonitorRegion(int index, int x, int y, int w, int h) override {
    std::lock_guard<std::mutex> lock(mu_);
    regions_.push_back({index, x, y, w, h});
  }

  void RequestKeyframe(std::chrono::steady_clock::time_point since) override {
    std::lock_guard<std::mutex> lock(mu_);
    keyframe_since_.push_back(since);
  }
  // The `since` of every key picture request, in order.
  std::vector<std::chrono::steady_clock::time_point> KeyframeRequests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return keyframe_since_;
  }

  void FailAcquire(bool fail) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_acquire_ = fail;
  }
  int acquires() const {
    std::lock_guard<std::mutex> lock(mu_);
    return acquires_;
  }
  int releases() const {
    std::lock_guard<std::mutex> lock(mu_);
    return releases_;
  }
  int refs() const {
    std::lock_guard<std::mutex> lock(mu_);
    return refs_;
  }
  std::vector<capture::QualitySettings> qualities() const {
    std::lock_guard<std::mutex> lock(mu_);
    return qualities_;
  }
  std::vector<std::vector<int>> regions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return regions_;
  }
  int kbps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return kbps_;
  }

 private:
  std::shared_ptr<capture::AccessUnitQueue> out_ = std::make_shared<capture::AccessUnitQueue>(8);
  mutable std::mutex mu_;
  int fps_;
  int kbps_;
  int acquires_ = 0;
  std::vector<std::chrono::steady_clock::time_point> keyframe_since_;
  int releases_ = 0;
  int refs_ = 0;
  bool fail_acquire_ = false;
  std::vector<capture::QualitySettings> qualities_;
  std::vector<std::vector<int>> regions_;
};

// An encoder without the optional face.
class PlainEncoder : public capture::Encoder {
 public:
  base::Error Acquire() override { return {}; }
  void Release() override {}
  std::shared_ptr<capture::AccessUnitQueue> Output() override { return out_; }
  capture::FrameSize ScreenSize() override { return {}; }
  void Close() override { out_->Close(); }

 private:
  std::shared_ptr<capture::AccessUnitQueue> out_ = std::make_shared<capture::AccessUnitQueue>(8);
};

class FakeAudio : public capture::AudioSource {
 public:
  void Acquire() override { ++acquires; }
  void Release() override { ++releases; }
  void SetEnabled(bool on) override {
    std::lock_guard<std::mutex> lock(mu);
    enabled.push_back(on);
  }
  std::shared_ptr<capture::OpusPacketQueue> Output() override { return out; }
  void Close() override {
    out->Close();
    if (on_close) on_close();
  }

  // Run at the end of every Close; set before the source is shared.
  std::function<void()> on_close;
  std::shared_ptr<capture::OpusPacketQueue> out = std::make_shared<capture::OpusPacketQueue>(32);
  std::atomic<int> acquires{0};
  std::atomic<int> releases{0};
  std::mutex mu;
  std::vector<bool> enabled;
};

// Records every call as one line ("mm 0.25 0.5", "kd KeyA", "tx 안녕").
class FakeInjector : public input::Injector,
                     public input::MonitorController,
                     public input::TextInjector {
 public:
  FakeInjector() {
    monitors_ = {{0, "디스플레이 1 (주 모니터)", 0, 0, 1920, 1080, true},
                 {1, "디스플레이 2", 1920, 0, 1280, 1024, false}};
  }
  bool KeyDown(std::string_view code) override { return Record("kd " + std::string(code)); }
  bool KeyUp(std::string_view code) override { return Record("ku " + std::string(code)); }
  void MouseDown(int b) override { Record("md " + std::to_string(b)); }
  void MouseUp(int b) override { Record("mu " + std::to_string(b)); }
  void MouseMove(double x, double y) override {
    char buf[64];
    std::snprintf(buf, sizeof buf, "mm %g %g", x, y);
    Record(buf);
  }
  input::Size ScreenSize() override {
    return screen_size ? screen_size() : input::Size{1920, 1080};
  }
  void Wheel(int amount) override { Record("mw " + std::to_string(amount)); }

  int ActiveMonitor() override {
    std::lock_guard<std::mutex> lock(mu_);
    return active_;
  }
  std::vector<protocol::MonitorInfo> Monitors() override {
    std::lock_guard<std::mutex> lock(mu_);
    return monitors_;
  }
  std::pair<protocol::MonitorInfo, bool> SetMonitor(int index) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (index < 0 || index >= static_cast<int>(monitors_.size())) return {{}, false};
    active_ = index;
    return {monitors_[index], true};
  }
  void TypeText(std::string_view text) override { Record("tx " + std::string(text)); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // The screen's size as read each time; set before the injector is shared. None: 1920x1080.
  std::function<input::Size()> screen_size;

 private:
  bool Record(std::string line) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(line));
    return true;
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<protocol::MonitorInfo> monitors_;
  int active_ = 0;
};

// An injector without the optional faces.
class PlainInjector : public input::Injector {
 public:
  bool KeyDown(std::string_view) override { return true; }
  bool KeyUp(std::string_view) override { return true; }
  void MouseDown(int) override {}
  void MouseUp(int) override {}
  void MouseMove(double, double) override {}
  input::Size ScreenSize() override { return {800, 600}; }
  void Wheel(int) override {}
};

class FakeClipboard : public clipboard::Backend {
 public:
  std::optional<clipboard::RawText> Read() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++reads_;
    if (!text_) return std::nullopt;
    return clipboard::RawText(*text_);
  }
  bool Write(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = std::string(text);
    ++writes_;
    return true;
  }
  void Set(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = std::move(text);
  }
  std::optional<std::string> text() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  int reads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reads_;
  }
  int writes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> text_;
  int reads_ = 0;
  int writes_ = 0;
};

// A channel that is open (or not) and keeps every text sent on it.
class FakeDataChannel : public rtc::DataChannel {
 public:
  explicit FakeDataChannel(std::string label, bool open = true)
      : label_(std::move(label)), open_(open) {}
  std::string Label() const override { return label_; }
  rtc::DataChannelState ReadyState() const override {
    return open_ ? rtc::DataChannelState::kOpen : rtc::DataChannelState::kClosed;
  }
  uint64_t BufferedAmount() const override { return 0; }
  void SetBufferedAmountLowThreshold(uint64_t) override {}
  base::Error SendText(std::string_view text) override {
    if (!open_) return base::Error::New("data channel is not open");
    std::lock_guard<std::mutex> lock(mu_);
    sent_.emplace_back(text);
    return {};
  }
  void OnOpen(std::function<void()>) override {}
  void OnClose(std::function<void()>) override {}
  void OnMessage(std::function<void(const rtc::DataChannelMessage&)>) override {}
  void OnBufferedAmountLow(std::function<void()>) override {}
  void Close() override { open_ = false; }

  void SetOpen(bool open) { open_ = open; }
  std::vector<std::string> sent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

 private:
  std::string label_;
  std::atomic<bool> open_;
  mutable std::mutex mu_;
  std::vector<std::string> sent_;
};

}  // namespace session::testing

namespace session::testing {

// A peer connection whose handlers the test fires by hand. Close reports "closed" to the state
// handlers, as the real one does.
class FakePeerConnection : public rtc::PeerConnection {
 public:
  base::Result<std::string> CreateOffer() override { return std::string("v=0 offer"); }
  base::Result<std::string> CreateAnswer() override {
    if (fail_answer) return base::Error::New("no common codec");
    return std::string("v=0 answer");
  }
  base::Error SetLocalDescription(rtc::SDPType, const std::string& sdp) override {
    std::lock_guard<std::mutex> lock(mu);
    local = sdp;
    return {};
  }
  base::Error SetRemoteDescription(rtc::SDPType, const std::string& sdp) override {
    std::lock_guard<std::mutex> lock(mu);
    if (sdp.empty()) return base::Error::New("empty sdp");
    remote = sdp;
    return {};
  }
  std::string LocalDescription() const override {
    std::lock_guard<std::mutex> lock(mu);
    return local;
  }
  base::Error AddICECandidate(const rtc::ICECandidate& c) override {
    std::lock_guard<std::mutex> lock(mu);
    added.push_back(c.candidate);
    if (!c.candidate.starts_with("candidate:")) return base::Error::New("not a candidate line");
    return {};
  }
  void OnICECandidate(std::function<void(const rtc::ICECandidate&)> h) override {
    std::lock_guard<std::mutex> lock(mu);
    on_candidate = std::move(h);
  }
  void OnICEConnectionStateChange(std::function<void(rtc::ICEConnectionState)> h) override {
    std::lock_guard<std::mutex> lock(mu);
    on_ice = std::move(h);
  }
  void OnConnectionStateChange(std::function<void(rtc::PeerConnectionState)> h) override {
    std::lock_guard<std::mutex> lock(mu);
    on_pc = std::move(h);
  }
  rtc::ICEConnectionState ICEState() const override {
    std::lock_guard<std::mutex> lock(mu);
    return ice;
  }
  rtc::PeerConnectionState ConnectionState() const override {
    return rtc::PeerConnectionState::kNew;
  }
  base::Result<std::shared_ptr<rtc::DataChannel>> CreateDataChannel(const std::string&) override {
    return base::Error::New("not offered by the host");
  }
  void OnDataChannel(std::function<void(std::shared_ptr<rtc::DataChannel>)> h) override {
    std::lock_guard<std::mutex> lock(mu);
    on_dc = std::move(h);
  }
  base::Error AddTrack(std::shared_ptr<rtc::LocalTrack>) override {
    std::lock_guard<std::mutex> lock(mu);
    ++tracks;
    return fail_add_track ? base::Error::New("no transceiver") : base::Error();
  }
  base::Error AddReceiveOnlyTransceiver(rtc::MediaKind) override { return {}; }
  void OnTrack(std::function<void(std::shared_ptr<rtc::RemoteTrack>)>) override {}
  base::Error SendPictureLossIndication(uint32_t) override { return {}; }
  void OnPictureLossIndication(std::function<void()> h) override {
    std::lock_guard<std::mutex> lock(mu);
    on_pli = std::move(h);
  }
  void Close() override {
    std::function<void(rtc::ICEConnectionState)> ice_h;
    std::function<void(rtc::PeerConnectionState)> pc_h;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closes++ > 0) return;
      closed_on = std::this_thread::get_id();
      ice = rtc::ICEConnectionState::kClosed;
      ice_h = on_ice;
      pc_h = on_pc;
    }
    if (ice_h) ice_h(rtc::ICEConnectionState::kClosed);
    if (pc_h) pc_h(rtc::PeerConnectionState::kClosed);
  }

  // Sets the ICE state and reports it, as the stack's executor would.
  void SetICE(rtc::ICEConnectionState s) {
    std::function<void(rtc::ICEConnectionState)> h;
    {
      std::lock_guard<std::mutex> lock(mu);
      ice = s;
      h = on_ice;
    }
    if (h) h(s);
  }
  void SetPC(rtc::PeerConnectionState s) {
    std::function<void(rtc::PeerConnectionState)> h;
    {
      std::lock_guard<std::mutex> lock(mu);
      h = on_pc;
    }
    if (h) h(s);
  }
  int CloseCount() const {
    std::lock_guard<std::mutex> lock(mu);
    return closes;
  }
  std::vector<std::string> AddedCandidates() const {
    std::lock_guard<std::mutex> lock(mu);
    return added;
  }

  mutable std::mutex mu;
  std::string local, remote;
  std::vector<std::string> added;
  std::function<void(const rtc::ICECandidate&)> on_candidate;
  std::function<void(rtc::ICEConnectionState)> on_ice;
  std::function<void(rtc::PeerConnectionState)> on_pc;
  std::function<void(std::shared_ptr<rtc::DataChannel>)> on_dc;
  std::function<void()> on_pli;
  rtc::ICEConnectionState ice = rtc::ICEConnectionState::kNew;
  int tracks = 0;
  int closes = 0;
  std::thread::id closed_on;
  bool fail_answer = false;
  bool fail_add_track = false;
};

}  // namespace session::testing
