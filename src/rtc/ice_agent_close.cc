// Closing the ICE agent the way the ICE library asks (its asynchronous close), so that a relayed
// session ends with its TURN allocations released rather than left to expire on the server.
#include "rtc/internal/ice_agent_close.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "rtc/internal/gst_ptr.h"

#if !defined(_WIN32)
#include <gmodule.h>
#endif

namespace rtc::internal {
namespace {

constexpr auto kCloseWait = std::chrono::seconds(2);

struct CloseDone {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

using CloseAsync = void (*)(GObject* agent, GAsyncReadyCallback callback, gpointer data);

CloseAsync FindCloseAsync() {
#if defined(_WIN32)
  return nullptr;
#else
  // The library is loaded with the stack's ICE plugin; opening it again only takes a reference.
  static CloseAsync found = [] {
    GModule* lib = g_module_open("libnice.so.10", G_MODULE_BIND_LAZY);
    gpointer symbol = nullptr;
    if (lib == nullptr || !g_module_symbol(lib, "nice_agent_close_async", &symbol))
      return CloseAsync{};
    return reinterpret_cast<CloseAsync>(symbol);  // the module stays open for the process
  }();
  return found;
#endif
}

}  // namespace

void CloseICEAgent(GstElement* webrtc) {
  CloseAsync close_async = FindCloseAsync();
  if (close_async == nullptr || webrtc == nullptr) return;
  GstPtr<GObject> ice;
  g_object_get(webrtc, "ice-agent", ice.Out(), nullptr);
  if (!ice || !g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent")) return;
  GstPtr<GObject> agent;
  g_object_get(ice.get(), "agent", agent.Out(), nullptr);
  if (!agent) return;
  // The callback runs on the agent's own thread, perhaps after the wait has given up: it holds
  // its own reference to what it signals.
  auto done = std::make_shared<CloseDone>();
  close_async(
      agent.get(),
      +[](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<std::shared_ptr<CloseDone>> d(
            static_cast<std::shared_ptr<CloseDone>*>(data));
        {
          std::lock_guard<std::mutex> lock((*d)->mu);
          (*d)->done = true;
        }
        (*d)->cv.notify_all();
      },
      new std::shared_ptr<CloseDone>(done));
  std::unique_lock<std::mutex> lock(done->mu);
  done->cv.wait_for(lock, kCloseWait, [&] { return done->done; });
}

}  // namespace rtc::internal
