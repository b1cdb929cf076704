// Owning holders for the stack's objects, so that every path out of a function gives back what
// it took exactly once. Internal to rtc; never included by a public header.
//
// GstPtr<T> holds one reference to a counted object (elements, pads, caps, buffers, promises,
// channels...) or the only copy of a copied one (structures, descriptions, SDP messages,
// errors, strings), and releases it with the call its kind needs. Taking ownership is always
// spelled out: Adopt for what a call handed over ("transfer full"), Ref for what is only
// borrowed, Sink for a new element's floating reference, Out for a call that writes a new
// reference through a pointer. It is never copied; Share makes a second holder with a
// reference of its own.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace rtc::internal {

// How a kind is given back (Free) and, for counted kinds, referenced once more (Ref).
template <typename T>
struct GstOwnership;

namespace gst_ownership {

struct Object {
  static void Free(gpointer p) { gst_object_unref(p); }
  static gpointer Ref(gpointer p) { return gst_object_ref(p); }
};
struct PlainObject {
  static void Free(gpointer p) { g_object_unref(p); }
  static gpointer Ref(gpointer p) { return g_object_ref(p); }
};
struct MiniObject {
  static void Free(gpointer p) { gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); }
  static gpointer Ref(gpointer p) { return gst_mini_object_ref(GST_MINI_OBJECT_CAST(p)); }
};

}  // namespace gst_ownership

template <>
struct GstOwnership<GObject> : gst_ownership::PlainObject {};
template <>
struct GstOwnership<GstObject> : gst_ownership::Object {};
template <>
struct GstOwnership<GstElement> : gst_ownership::Object {};
template <>
struct GstOwnership<GstElementFactory> : gst_ownership::Object {};
template <>
struct GstOwnership<GstPad> : gst_ownership::Object {};
template <>
struct GstOwnership<GstBus> : gst_ownership::Object {};
template <>
struct GstOwnership<GstWebRTCRTPTransceiver> : gst_ownership::Object {};
template <>
struct GstOwnership<GstWebRTCDataChannel> : gst_ownership::Object {};
template <>
struct GstOwnership<GstWebRTCICE> : gst_ownership::Object {};
template <>
struct GstOwnership<GstCaps> : gst_ownership::MiniObject {};
template <>
struct GstOwnership<GstBuffer> : gst_ownership::MiniObject {};
template <>
struct GstOwnership<GstSample> : gst_ownership::MiniObject {};
template <>
struct GstOwnership<GstPromise> : gst_ownership::MiniObject {};
template <>
struct GstOwnership<GstMessage> : gst_ownership::MiniObject {};
template <>
struct GstOwnership<GstStructure> {
  static void Free(GstStructure* p) { gst_structure_free(p); }
};
template <>
struct GstOwnership<GstWebRTCSessionDescription> {
  static void Free(GstWebRTCSessionDescription* p) { gst_webrtc_session_description_free(p); }
};
template <>
struct GstOwnership<GstSDPMessage> {
  static void Free(GstSDPMessage* p) { gst_sdp_message_free(p); }
};
template <>
struct GstOwnership<GstIterator> {
  static void Free(GstIterator* p) { gst_iterator_free(p); }
};
template <>
struct GstOwnership<GError> {
  static void Free(GError* p) { g_error_free(p); }
};
template <>
struct GstOwnership<gchar> {
  static void Free(gchar* p) { g_free(p); }
};

template <typename T>
concept GstCounted = requires(T* p) {
  GstOwnership<T>::Ref(p);
};

template <typename T>
class GstPtr {
 public:
  GstPtr() = default;
  GstPtr(std::nullptr_t) {}  // NOLINT: an empty holder where a pointer would be nullptr

  // Takes over a reference (or copy) the caller owns, as a "transfer full" call returns it.
  [[nodiscard]] static GstPtr Adopt(T* p) { return GstPtr(p); }
  // Takes a reference of its own to an object the caller only borrows.
  [[nodiscard]] static GstPtr Ref(T* p) requires GstCounted<T> {
    return GstPtr(p != nullptr ? static_cast<T*>(GstOwnership<T>::Ref(p)) : nullptr);
  }
  // Takes a new object's floating reference, made a real one: the object stays ours after a
  // bin (which takes its own) has been given it.
  [[nodiscard]] static GstPtr Sink(
      T* p) requires std::is_base_of_v<gst_ownership::Object, GstOwnership<T>> {
    return GstPtr(p != nullptr ? static_cast<T*>(gst_object_ref_sink(p)) : nullptr);
  }

  GstPtr(GstPtr&& other) noexcept : p_(other.release()) {}
  GstPtr& operator=(GstPtr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  GstPtr(const GstPtr&) = delete;
  GstPtr& operator=(const GstPtr&) = delete;
  ~GstPtr() { reset(); }

  // A second holder of the same object, with a reference of its own.
  [[nodiscard]] GstPtr Share() const requires GstCounted<T> { return Ref(p_); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Gives up ownership: the caller now holds the reference.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  // Releases what is held and adopts p.
  void reset(T* p = nullptr) {
    if (T* old = std::exchange(p_, p)) GstOwnership<T>::Free(old);
  }
  // For a call that writes a new reference through a pointer (g_object_get, gst_structure_get,
  // a GError** argument): releases what is held, and the holder owns what the call writes.
  [[nodiscard]] T** Out() {
    reset();
    return &p_;
  }

 private:
  explicit GstPtr(T* p) : p_(p) {}

  T* p_ = nullptr;
};

// A signal handler connected to an object, disconnected when the holder goes. It keeps a
// reference to the object, so the disconnection never meets a freed one.
class GstSignal {
 public:
  GstSignal() = default;
  // Holds the handler id that g_signal_connect* returned for instance (0: nothing to hold).
  GstSignal(gpointer instance, gulong id)
      : instance_(id != 0 ? GstPtr<GObject>::Ref(G_OBJECT(instance)) : nullptr), id_(id) {}
  GstSignal(GstSignal&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  GstSignal& operator=(GstSignal&& other) noexcept {
    Disconnect();
    instance_ = std::move(other.instance_);
    id_ = std::exchange(other.id_, 0);
    return *this;
  }
  GstSignal(const GstSignal&) = delete;
  GstSignal& operator=(const GstSignal&) = delete;
  ~GstSignal() { Disconnect(); }

  // The handler's user data is freed by its destroy notify, if it has one, on the way.
  void Disconnect() {
    if (id_ != 0) g_signal_handler_disconnect(instance_.get(), std::exchange(id_, 0));
    instance_.reset();
  }

 private:
  GstPtr<GObject> instance_;
  gulong id_ = 0;
};

}  // namespace rtc::internal
