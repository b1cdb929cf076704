// Local tracks fan one sample out to every peer connection's appsrc; remote tracks queue the
// packets a peer connection's appsink receives.
#include <algorithm>

#include "base/strings.h"
#include "rtc/internal/gst_internal.h"

namespace rtc::internal {
namespace {
constexpr GstClockTimeDiff kResyncAfter = 200 * GST_MSECOND;
}  // namespace

void TrackSink::Detach() {
  GstPtr<GstElement> src;
  {
    std::lock_guard<std::mutex> lock(mu);
    src = std::move(appsrc);
  }
  active = false;
}

bool HasIDR(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if ((data[i + 3] & 0x1f) == 5) return true;
      i += 2;
    }
  }
  return false;
}

GstLocalTrack::GstLocalTrack(MediaKind kind, CodecCapability codec, std::string id,
                             std::string stream_id)
    : kind_(kind), codec_(std::move(codec)), id_(std::move(id)), stream_id_(std::move(stream_id)) {}

base::Error GstLocalTrack::WriteSample(const uint8_t* data, size_t size,
                                       std::chrono::nanoseconds duration) {
  if (data == nullptr || size == 0) return base::Error::New("write sample: empty sample");
  std::vector<std::shared_ptr<TrackSink>> sinks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sinks = sinks_;
  }
  if (sinks.empty()) return {};
  const bool key = kind_ == MediaKind::kVideo && HasIDR(data, size);
  // One copy of the bytes; every peer connection gets a buffer sharing that memory.
  auto master = GstPtr<GstBuffer>::Adopt(gst_buffer_new_memdup(data, size));
  for (const auto& sink : sinks) {
    if (!sink->active) continue;
    if (kind_ == MediaKind::kVideo && sink->want_key_frame) {
      if (!key) continue;
      sink->want_key_frame = false;
    }
    GstPtr<GstElement> src;
    {
      std::lock_guard<std::mutex> lock(sink->mu);
      src = sink->appsrc.Share();
    }
    if (!src) continue;
    GstClockTime now = gst_element_get_current_running_time(src.get());
    if (GST_CLOCK_TIME_IS_VALID(now)) {
      GstClockTime pts = now;
      {
        std::lock_guard<std::mutex> lock(sink->mu);
        if (GST_CLOCK_TIME_IS_VALID(sink->next_pts) &&
            GST_CLOCK_DIFF(sink->next_pts, now) < kResyncAfter &&
            GST_CLOCK_DIFF(now, sink->next_pts) < kResyncAfter) {
          pts = sink->next_pts;
        }
        sink->next_pts = pts + static_cast<GstClockTime>(duration.count());
      }
      auto buf = GstPtr<GstBuffer>::Adopt(gst_buffer_copy(master.get()));
      GST_BUFFER_PTS(buf.get()) = pts;
      GST_BUFFER_DTS(buf.get()) = GST_CLOCK_TIME_NONE;
      GST_BUFFER_DURATION(buf.get()) = static_cast<GstClockTime>(duration.count());
      if (!key && kind_ == MediaKind::kVideo) {
        GST_BUFFER_FLAG_SET(buf.get(), GST_BUFFER_FLAG_DELTA_UNIT);
      }
      gst_app_src_push_buffer(GST_APP_SRC(src.get()), buf.release());  // takes it; never blocks
    }
  }
  return {};
}

void GstLocalTrack::OnKeyFrameRequest(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  on_key_frame_ = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

void GstLocalTrack::AddSink(std::shared_ptr<TrackSink> sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sinks_.push_back(std::move(sink));
}

void GstLocalTrack::RemoveSink(const std::shared_ptr<TrackSink>& sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void GstLocalTrack::RequestKeyFrame() {
  std::shared_ptr<std::function<void()>> handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handler = on_key_frame_;
  }
  if (handler) (*handler)();
}

uint32_t GstRemoteTrack::SSRC() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ssrc_;
}

void GstRemoteTrack::Push(RTPPacket packet) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) return;
    if (ssrc_ == 0) ssrc_ = packet.ssrc;
    if (queue_.size() >= kQueueLimit) queue_.pop_front();
    queue_.push_back(std::move(packet));
  }
  cv_.notify_one();
}

void GstRemoteTrack::End() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

base::Result<RTPPacket> GstRemoteTrack::ReadRTP() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return !queue_.empty() || ended_; });
  if (queue_.empty()) return base::Error::Wrap("read rtp", base::kEndOfStream);
  RTPPacket p = std::move(queue_.front());
  queue_.pop_front();
  return p;
}

}  // namespace rtc::internal

namespace rtc {

base::Result<std::shared_ptr<LocalTrack>> NewLocalTrack(const CodecCapability& codec,
                                                        std::string id, std::string stream_id) {
  const std::string mime = base::ToLowerAscii(codec.mime_type);
  CodecCapability c = codec;
  MediaKind kind;
  if (mime == "video/h264") {
    kind = MediaKind::kVideo;
    c.mime_type = "video/H264";
    if (c.clock_rate == 0) c.clock_rate = 90000;
    if (c.clock_rate != 90000) return base::Error::New("new track: H.264 runs at 90000 Hz");
  } else if (mime == "audio/opus") {
    kind = MediaKind::kAudio;
    c.mime_type = "audio/opus";
    if (c.clock_rate == 0) c.clock_rate = 48000;
    if (c.channels == 0) c.channels = 2;
    if (c.clock_rate != 48000) return base::Error::New("new track: Opus runs at 48000 Hz");
  } else {
    return base::Error::New("new track: unsupported codec " + codec.mime_type);
  }
  if (id.empty()) return base::Error::New("new track: empty track id");
  return std::shared_ptr<LocalTrack>(std::make_shared<internal::GstLocalTrack>(
      kind, std::move(c), std::move(id), std::move(stream_id)));
}

}  // namespace rtc
