// Pieces shared by the stack-backed implementation files. Never included by a public header.
#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(CORVANE_SANITIZE_THREAD)
#include <sanitizer/tsan_interface.h>
#endif

#include "base/error.h"
#include "rtc/internal/gst_ptr.h"
#include "rtc/internal/stack_stats.h"
#include "rtc/rtc.h"

namespace rtc::internal {

// gst_init once per process; the error when the stack or a needed element is missing.
base::Error EnsureStack();

void TrackStackInstance(GstElement* webrtc);
// Send the stack's GLib messages (once, before anything logs) and GStreamer's debug messages
// (once, after gst_init) to the program's log.
void RouteGLibLogs();
void RouteGstLogs();
// A message with the user and password of every URL in it replaced, cut to a bounded length.
std::string RedactCredentials(std::string_view text);

// A callback's user data reaches the stack's threads through the stack's own locks, which the
// race detector cannot see (GLib locks with bare futexes): the hand-off is declared to it, so
// that what the creator wrote before is known to be visible to the callbacks.
template <typename T, typename... Args>
T* NewHandOff(Args&&... args) {
  T* data = new T(std::forward<Args>(args)...);
#if defined(CORVANE_SANITIZE_THREAD)
  __tsan_release(data);
#endif
  return data;
}
// The user data as a callback (or the function that frees it) receives it.
template <typename T>
T* TakeHandOff(gpointer data) {
#if defined(CORVANE_SANITIZE_THREAD)
  __tsan_acquire(data);
#endif
  return static_cast<T*>(data);
}

// Makes process exit wait until the stack's threads have ended (once; later calls do nothing).
void WaitForStackThreadsAtExit();

// The messages a peer connection's channels have handed to its executor and it has not yet
// run. Bounded: a peer that sends faster than its messages are handled would otherwise grow our
// memory without limit; it is closed instead. Safe from any thread.
class InboundBudget {
 public:
  // Far above what a sender that keeps its buffered amount under 1 MiB has in flight.
  static constexpr size_t kMaxBytes = size_t{32} << 20;
  static constexpr size_t kMaxMessages = 8192;

  // Counts one message of that size in; false, counting nothing, when a bound would be passed.
  bool Take(size_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (messages_ + 1 > kMaxMessages || bytes_ + bytes > kMaxBytes) return false;
    ++messages_;
    bytes_ += bytes;
    return true;
  }
  void Give(size_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    --messages_;
    bytes_ -= bytes;
  }

 private:
  std::mutex mu_;
  size_t messages_ = 0;
  size_t bytes_ = 0;
};

// Registers the plugins linked into the program (a static build of the stack); nothing where
// the stack loads its plugins from the system. Called right after gst_init.
void RegisterStaticPlugins();

// Runs a task on the peer connection's executor unless it is closing.
class TaskPoster {
 public:
  virtual ~TaskPoster() = default;
  virtual void PostTask(std::function<void()> task) = 0;
  virtual bool Closing() const = 0;
  // A channel saw its close; runs on the executor.
  virtual void ChannelClosed() = 0;
  // Ends the connection (a peer broke a bound). Returns at once when called on the executor.
  virtual void Close() = 0;

  // Shared by the connection's channels.
  const std::shared_ptr<InboundBudget> inbound = std::make_shared<InboundBudget>();
};

// One peer connection's sending end of a local track: its appsrc.
struct TrackSink {
  GstPtr<GstElement> appsrc;  // released by Detach; guarded by mu
  std::atomic<bool> active{false};
  std::atomic<bool> want_key_frame{true};
  // Timestamps follow the sample durations (exact RTP steps) and resync to the clock after a
  // pause; guarded by mu.
  GstClockTime next_pts = GST_CLOCK_TIME_NONE;
  void Detach();
  ~TrackSink() { Detach(); }
  std::mutex mu;
};

class GstLocalTrack : public LocalTrack, public std::enable_shared_from_this<GstLocalTrack> {
 public:
  GstLocalTrack(MediaKind kind, CodecCapability codec, std::string id, std::string stream_id);

  std::string ID() const override { return id_; }
  std::string StreamID() const override { return stream_id_; }
  MediaKind Kind() const override { return kind_; }
  CodecCapability Codec() const override { return codec_; }
  base::Error WriteSample(const uint8_t* data, size_t size,
                          std::chrono::nanoseconds duration) override;
  void OnKeyFrameRequest(std::function<void()> handler) override;

  void AddSink(std::shared_ptr<TrackSink> sink);
  void RemoveSink(const std::shared_ptr<TrackSink>& sink);
  void RequestKeyFrame();

 private:
  const MediaKind kind_;
  const CodecCapability codec_;
  const std::string id_;
  const std::string stream_id_;
  std::mutex mu_;
  std::vector<std::shared_ptr<TrackSink>> sinks_;
  std::shared_ptr<std::function<void()>> on_key_frame_;
};

// True when an Annex B access unit holds an IDR slice.
bool HasIDR(const uint8_t* data, size_t size);

class GstRemoteTrack : public RemoteTrack {
 public:
  GstRemoteTrack(MediaKind kind, CodecCapability codec, uint32_t ssrc)
      : kind_(kind), codec_(std::move(codec)), ssrc_(ssrc) {}

  MediaKind Kind() const override { return kind_; }
  CodecCapability Codec() const override { return codec_; }
  uint32_t SSRC() const override;
  base::Result<RTPPacket> ReadRTP() override;

  // Called on the streaming thread for every packet; drops the oldest when full.
  void Push(RTPPacket packet);
  void End();

  GstPtr<GstPad> sink_pad;  // the appsink's pad, for upstream key-unit requests; pad_mu
  std::mutex pad_mu;

 private:
  static constexpr size_t kQueueLimit = 1024;
  const MediaKind kind_;
  const CodecCapability codec_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<RTPPacket> queue_;
  uint32_t ssrc_;
  bool ended_ = false;
};

class GstDataChannelImpl : public DataChannel,
                           public std::enable_shared_from_this<GstDataChannelImpl> {
 public:
  GstDataChannelImpl(GstPtr<GstWebRTCDataChannel> channel, std::weak_ptr<TaskPoster> owner);
  ~GstDataChannelImpl() override;

  // Connects the stack's signals; called once right after construction.
  void Connect();
  // Drops the handlers and the stack's signals; the channel reads "closed" afterwards. Returns
  // the stack object for the caller to close and release, empty when already detached.
  GstPtr<GstWebRTCDataChannel> Release();

  std::string Label() const override { return label_; }
  DataChannelState ReadyState() const override;
  uint64_t BufferedAmount() const override;
  void SetBufferedAmountLowThreshold(uint64_t bytes) override;
  base::Error SendText(std::string_view text) override;
  void OnOpen(std::function<void()> handler) override;
  void OnClose(std::function<void()> handler) override;
  void OnMessage(std::function<void(const DataChannelMessage&)> handler) override;
  void OnBufferedAmountLow(std::function<void()> handler) override;
  void Close() override;

  // Delivers "open" unless already delivered (a channel can be open before we see it).
  void DeliverOpen();
  void DeliverClose();
  void DeliverMessage(DataChannelMessage message);
  void DeliverLow();
  // Counts a received message against the connection's bound; false when it is to be dropped
  // (the bound is reached, and the connection is being closed). On a stack thread.
  bool Admit(size_t bytes, std::shared_ptr<InboundBudget>* budget);
  bool CloseDelivered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return close_delivered_;
  }

 private:
  GstPtr<GstWebRTCDataChannel> Ref() const;

  const std::string label_;
  std::weak_ptr<TaskPoster> owner_;
  mutable std::mutex mu_;
  GstPtr<GstWebRTCDataChannel> channel_;  // empty once detached
  std::vector<GstSignal> handlers_;
  std::atomic<bool> flooded_{false};
  bool open_delivered_ = false;
  bool close_delivered_ = false;
  std::function<void()> on_open_, on_close_, on_low_;
  std::function<void(const DataChannelMessage&)> on_message_;
};

}  // namespace rtc::internal
