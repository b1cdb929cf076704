// Loading the stack once per process, its warm-up, and a count of live webrtcbin instances.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/sync.h"
#include "rtc/internal/gst_internal.h"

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

// The process's thread count, where the system shows it; -1 elsewhere.
long ProcessThreadCount() {
#if defined(__linux__)
  std::error_code ec;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
#else
  return -1;
#endif
}

// Runs at process exit, before the exit handlers registered earlier (a leak checker's among
// them, which stops every thread to scan memory and can crash on a thread that is ending at
// that moment). The stack's own threads end when their webrtcbin is finalized, a little after
// the close; its streaming tasks run on GLib's shared workers, which end by themselves half a
// second after their last task. Both are waited for here, so that no thread is still ending
// when the process does.
struct ExitWait {
  ~ExitWait() {
    using std::chrono::steady_clock;
    const auto start = steady_clock::now();
    while (g_live.load() > 0 && steady_clock::now() - start < std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_thread_pool_set_max_unused_threads(0);
    g_thread_pool_stop_unused_threads();
    // A worker that finished a task waits in its pool for half a second before it ends: wait
    // until the count has stopped falling for longer than that.
    long last = ProcessThreadCount();
    if (last < 0) return;
    auto settled_since = steady_clock::now();
    while (steady_clock::now() - settled_since < std::chrono::milliseconds(600) &&
           steady_clock::now() - start < std::chrono::seconds(4)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      g_thread_pool_stop_unused_threads();
      const long now = ProcessThreadCount();
      if (now != last) {
        last = now;
        settled_since = steady_clock::now();
      }
    }
  }
};

}  // namespace

void WaitForStackThreadsAtExit() { static ExitWait exit_wait; }

int LiveStackInstances() { return g_live.load(); }

void TrackStackInstance(GstElement* webrtc) {
  g_live.fetch_add(1);
  g_object_weak_ref(G_OBJECT(webrtc), Finalized, nullptr);
}

base::Error EnsureStack() {
  static base::OnceResult<base::Error> once;
  return once.Get([]() -> base::Error {
    RouteGLibLogs();
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      std::string why = err ? err->message : "unknown";
      if (err) g_error_free(err);
      return base::Error::Wrap("gstreamer init", base::Error::New(why));
    }
    RouteGstLogs();
    RegisterStaticPlugins();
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
    // Registered after the warm-up has loaded the stack's libraries, so that it runs before
    // their own exit handlers (OpenSSL frees a thread's state when the thread ends only until
    // its exit handler has run).
    internal::WaitForStackThreadsAtExit();
    return {};
  });
}

}  // namespace rtc
