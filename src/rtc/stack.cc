// Loading the stack once per process, its warm-up, and a count of live webrtcbin instances.
#include <atomic>
#include <chrono>
#include <thread>

#include "base/sync.h"
#include "rtc/gst_internal.h"

namespace rtc::internal {
namespace {

std::atomic<int> g_live{0};

void Finalized(gpointer, GObject*) { g_live.fetch_sub(1); }

// The first create-offer of a process costs a few hundred milliseconds (certificate
// generation); paying it here keeps it out of the first session's negotiation.
void WarmUp() {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (pipeline == nullptr || webrtc == nullptr) {
    if (pipeline) gst_object_unref(pipeline);
    if (webrtc) gst_object_unref(webrtc);
    return;
  }
  TrackStackInstance(webrtc);
  gst_bin_add(GST_BIN(pipeline), webrtc);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstCaps* caps = gst_caps_from_string(
      "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000");
  GstWebRTCRTPTransceiver* trans = nullptr;
  g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                        caps, &trans);
  gst_caps_unref(caps);
  if (trans) gst_object_unref(trans);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
  gst_promise_wait(promise);
  gst_promise_unref(promise);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// Runs at process exit, before the exit handlers registered earlier (the leak checker's among
// them): the stack's per-instance threads end when their webrtcbin is finalized, which can lag
// behind a close by a few milliseconds.
struct ExitWait {
  ~ExitWait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (g_live.load() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

}  // namespace

int LiveStackInstances() { return g_live.load(); }

void TrackStackInstance(GstElement* webrtc) {
  g_live.fetch_add(1);
  g_object_weak_ref(G_OBJECT(webrtc), Finalized, nullptr);
}

base::Error EnsureStack() {
  static base::OnceResult<base::Error> once;
  return once.Get([]() -> base::Error {
    // The stack runs its streaming tasks on GLib's shared worker threads, which end by
    // themselves half a second after their last task. A thread that ends while the process
    // exits can crash a leak checker that stops every thread at exit; kept idle instead, the
    // workers stay at the peak the process needed and are reused.
    g_thread_pool_set_max_unused_threads(-1);
    g_thread_pool_set_max_idle_time(0);
    static ExitWait exit_wait;
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      std::string why = err ? err->message : "unknown";
      if (err) g_error_free(err);
      return base::Error::Wrap("gstreamer init", base::Error::New(why));
    }
    for (const char* name : {"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "sctpenc",
                             "rtph264pay", "rtpopuspay", "appsrc", "appsink"}) {
      GstElementFactory* f = gst_element_factory_find(name);
      if (f == nullptr) return base::Error::New(std::string("missing gstreamer element ") + name);
      gst_object_unref(f);
    }
    return {};
  });
}

}  // namespace rtc::internal

namespace rtc {

base::Error Initialize() {
  static base::OnceResult<base::Error> once;
  return once.Get([]() -> base::Error {
    if (base::Error err = internal::EnsureStack()) return err;
    internal::WarmUp();
    return {};
  });
}

}  // namespace rtc
