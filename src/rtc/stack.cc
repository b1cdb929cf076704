// Loading the stack once per process, its warm-up, and a count of live webrtcbin instances.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/sync.h"
#include "rtc/internal/gst_internal.h"

#if defined(_WIN32)
#include <gio/gio.h>
#endif

namespace rtc::internal {
namespace {

std::atomic<int> g_live{0};

void Finalized(gpointer, GObject*) { g_live.fetch_sub(1); }

// The first create-offer of a process costs a few hundred milliseconds (certificate
// generation); paying it here keeps it out of the first session's negotiation.
void WarmUp() {
  auto pipeline = GstPtr<GstElement>::Sink(gst_pipeline_new(nullptr));
  auto webrtc = GstPtr<GstElement>::Sink(gst_element_factory_make("webrtcbin", nullptr));
  if (!pipeline || !webrtc) return;
  TrackStackInstance(webrtc.get());
  gst_bin_add(GST_BIN(pipeline.get()), webrtc.get());
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  auto caps = GstPtr<GstCaps>::Adopt(gst_caps_from_string(
      "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000"));
  GstPtr<GstWebRTCRTPTransceiver> trans;
  g_signal_emit_by_name(webrtc.get(), "add-transceiver",
                        GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(), trans.Out());
  auto promise = GstPtr<GstPromise>::Adopt(gst_promise_new());
  g_signal_emit_by_name(webrtc.get(), "create-offer", nullptr, promise.get());
  gst_promise_wait(promise.get());
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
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

#if defined(_WIN32)
// GIO, linked in statically, starts reading the applications registered in the registry on a
// pool thread as the program starts, whether or not the stack is ever used. A program that ends
// before that reading is over has the thread stopped by the system in the middle of it (loading
// and unloading DLLs among other things), which can kill the process as it ends. So the reading
// is waited for here, as the program starts (GIO's app list returns once it is done; GLib's and
// GIO's own start-up code, in the libraries linked after this one, has run by then), and nothing
// of it is left for the exit.
struct RegistryReadWait {
  RegistryReadWait() { g_list_free_full(g_app_info_get_all(), g_object_unref); }
};
const RegistryReadWait registry_read_wait;
#endif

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
    GstPtr<GError> err;
    if (!gst_init_check(nullptr, nullptr, err.Out())) {
      return base::Error::Wrap("gstreamer init", base::Error::New(err ? err->message : "unknown"));
    }
    RouteGstLogs();
    RegisterStaticPlugins();
    for (const char* name : {"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "sctpenc",
                             "rtph264pay", "rtpopuspay", "appsrc", "appsink"}) {
      if (!GstPtr<GstElementFactory>::Adopt(gst_element_factory_find(name))) {
        return base::Error::New(std::string("missing gstreamer element ") + name);
      }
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
