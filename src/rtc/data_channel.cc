// Data channels over the stack's channel object. Its signals arrive on the stack's thread and
// are handed to the owning peer connection's executor.
#include <glib.h>

#include "base/log.h"
#include "rtc/internal/gst_internal.h"

namespace rtc::internal {
namespace {

constexpr size_t kMaxMessage = 65536;

using Weak = std::weak_ptr<GstDataChannelImpl>;

void FreeWeak(gpointer data, GClosure*) { delete TakeHandOff<Weak>(data); }

template <typename F>
void Dispatch(gpointer data, F&& f) {
  auto self = TakeHandOff<Weak>(data)->lock();
  if (self) f(self);
}

}  // namespace

GstDataChannelImpl::GstDataChannelImpl(GstWebRTCDataChannel* channel,
                                       std::weak_ptr<TaskPoster> owner)
    : label_([channel] {
        gchar* label = nullptr;
        g_object_get(channel, "label", &label, nullptr);
        std::string out = label ? label : "";
        g_free(label);
        return out;
      }()),
      owner_(std::move(owner)),
      channel_(channel) {}

GstDataChannelImpl::~GstDataChannelImpl() {
  if (GstWebRTCDataChannel* ch = Release()) gst_object_unref(ch);
}

void GstDataChannelImpl::Connect() {
  GstWebRTCDataChannel* ch = Ref();
  if (ch == nullptr) return;
  std::vector<gulong> ids;
  ids.push_back(
      g_signal_connect_data(ch, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
                              Dispatch(data, [](const std::shared_ptr<GstDataChannelImpl>& self) {
                                if (auto owner = self->owner_.lock()) {
                                  owner->PostTask([weak = Weak(self)] {
                                    if (auto s = weak.lock()) s->DeliverOpen();
                                  });
                                }
                              });
                            }),
                            NewHandOff<Weak>(weak_from_this()), FreeWeak, GConnectFlags(0)));
  ids.push_back(
      g_signal_connect_data(ch, "on-close", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
                              Dispatch(data, [](const std::shared_ptr<GstDataChannelImpl>& self) {
                                if (auto owner = self->owner_.lock()) {
                                  owner->PostTask([weak = Weak(self)] {
                                    if (auto s = weak.lock()) s->DeliverClose();
                                  });
                                }
                              });
                            }),
                            NewHandOff<Weak>(weak_from_this()), FreeWeak, GConnectFlags(0)));
  ids.push_back(g_signal_connect_data(
      ch, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* str, gpointer data) {
        Dispatch(data, [str](const std::shared_ptr<GstDataChannelImpl>& self) {
          if (auto owner = self->owner_.lock()) {
            DataChannelMessage m{true, str ? std::string(str) : std::string()};
            std::shared_ptr<InboundBudget> budget;
            if (!self->Admit(m.Data.size(), &budget)) return;
            owner->PostTask([weak = Weak(self), budget, m = std::move(m)]() mutable {
              budget->Give(m.Data.size());
              if (auto s = weak.lock()) s->DeliverMessage(std::move(m));
            });
          }
        });
      }),
      NewHandOff<Weak>(weak_from_this()), FreeWeak, GConnectFlags(0)));
  ids.push_back(g_signal_connect_data(
      ch, "on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
        Dispatch(data, [bytes](const std::shared_ptr<GstDataChannelImpl>& self) {
          if (auto owner = self->owner_.lock()) {
            DataChannelMessage m{false, {}};
            if (bytes != nullptr) {
              gsize n = 0;
              const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
              if (p != nullptr) m.Data.assign(p, n);
            }
            std::shared_ptr<InboundBudget> budget;
            if (!self->Admit(m.Data.size(), &budget)) return;
            owner->PostTask([weak = Weak(self), budget, m = std::move(m)]() mutable {
              budget->Give(m.Data.size());
              if (auto s = weak.lock()) s->DeliverMessage(std::move(m));
            });
          }
        });
      }),
      NewHandOff<Weak>(weak_from_this()), FreeWeak, GConnectFlags(0)));
  ids.push_back(g_signal_connect_data(
      ch, "on-buffered-amount-low", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
        Dispatch(data, [](const std::shared_ptr<GstDataChannelImpl>& self) {
          if (auto owner = self->owner_.lock()) {
            owner->PostTask([weak = Weak(self)] {
              if (auto s = weak.lock()) s->DeliverLow();
            });
          }
        });
      }),
      NewHandOff<Weak>(weak_from_this()), FreeWeak, GConnectFlags(0)));
  ids.push_back(g_signal_connect_data(
      ch, "on-error", G_CALLBACK(+[](GstWebRTCDataChannel*, GError* err, gpointer) {
        base::LogWarn("data channel error", {{"err", err ? err->message : "unknown"}});
      }),
      nullptr, nullptr, GConnectFlags(0)));
  {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ids_ = std::move(ids);
  }
  gst_object_unref(ch);
}

GstWebRTCDataChannel* GstDataChannelImpl::Ref() const {
  std::lock_guard<std::mutex> lock(mu_);
  return channel_ ? GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel_)) : nullptr;
}

GstWebRTCDataChannel* GstDataChannelImpl::Release() {
  GstWebRTCDataChannel* ch = nullptr;
  std::vector<gulong> ids;
  std::function<void()> open, close, low;
  std::function<void(const DataChannelMessage&)> message;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ch = channel_;
    channel_ = nullptr;
    ids.swap(handler_ids_);
    // Handlers often hold the channel itself; dropping them here breaks that cycle.
    open.swap(on_open_);
    close.swap(on_close_);
    low.swap(on_low_);
    message.swap(on_message_);
    close_delivered_ = true;
  }
  if (ch == nullptr) return nullptr;
  for (gulong id : ids) g_signal_handler_disconnect(ch, id);
  return ch;
}

DataChannelState GstDataChannelImpl::ReadyState() const {
  GstWebRTCDataChannel* ch = Ref();
  if (ch == nullptr) return DataChannelState::kClosed;
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(ch, "ready-state", &state, nullptr);
  gst_object_unref(ch);
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return DataChannelState::kOpen;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return DataChannelState::kClosing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return DataChannelState::kClosed;
    default:
      return DataChannelState::kConnecting;  // 0 before open
  }
}

uint64_t GstDataChannelImpl::BufferedAmount() const {
  GstWebRTCDataChannel* ch = Ref();
  if (ch == nullptr) return 0;
  guint64 amount = 0;
  g_object_get(ch, "buffered-amount", &amount, nullptr);
  gst_object_unref(ch);
  return amount;
}

void GstDataChannelImpl::SetBufferedAmountLowThreshold(uint64_t bytes) {
  GstWebRTCDataChannel* ch = Ref();
  if (ch == nullptr) return;
  g_object_set(ch, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
  gst_object_unref(ch);
}

base::Error GstDataChannelImpl::SendText(std::string_view text) {
  if (text.size() > kMaxMessage) return base::Error::New("send text: message too large");
  if (ReadyState() != DataChannelState::kOpen)
    return base::Error::New("send text: channel not open");
  GstWebRTCDataChannel* ch = Ref();
  if (ch == nullptr) return base::Error::New("send text: channel not open");
  std::string copy(text);  // the stack wants a terminated string
  GError* gerr = nullptr;
  gboolean ok = gst_webrtc_data_channel_send_string_full(ch, copy.c_str(), &gerr);
  gst_object_unref(ch);
  if (!ok || gerr != nullptr) {
    std::string why = gerr ? gerr->message : "refused";
    if (gerr) g_error_free(gerr);
    return base::Error::Wrap("send text", base::Error::New(why));
  }
  return {};
}

void GstDataChannelImpl::OnOpen(std::function<void()> h) {
  std::lock_guard<std::mutex> lock(mu_);
  on_open_ = std::move(h);
}
void GstDataChannelImpl::OnClose(std::function<void()> h) {
  std::lock_guard<std::mutex> lock(mu_);
  on_close_ = std::move(h);
}
void GstDataChannelImpl::OnMessage(std::function<void(const DataChannelMessage&)> h) {
  std::lock_guard<std::mutex> lock(mu_);
  on_message_ = std::move(h);
}
void GstDataChannelImpl::OnBufferedAmountLow(std::function<void()> h) {
  std::lock_guard<std::mutex> lock(mu_);
  on_low_ = std::move(h);
}

void GstDataChannelImpl::Close() {
  GstWebRTCDataChannel* ch = Ref();
  if (ch == nullptr) return;
  gst_webrtc_data_channel_close(ch);
  gst_object_unref(ch);
}

void GstDataChannelImpl::DeliverOpen() {
  std::function<void()> h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (open_delivered_ || close_delivered_) return;
    open_delivered_ = true;
    h = on_open_;
  }
  if (h) h();
}

void GstDataChannelImpl::DeliverClose() {
  std::function<void()> h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (close_delivered_) return;
    close_delivered_ = true;
    h = on_close_;
  }
  if (h) h();
  if (auto owner = owner_.lock()) owner->ChannelClosed();
}

bool GstDataChannelImpl::Admit(size_t bytes, std::shared_ptr<InboundBudget>* budget) {
  if (flooded_) return false;
  auto owner = owner_.lock();
  if (!owner) return false;
  *budget = owner->inbound;
  if ((*budget)->Take(bytes)) return true;
  if (flooded_.exchange(true)) return false;
  base::LogWarn("data channel flood", {{"label", label_},
                                       {"max_messages", InboundBudget::kMaxMessages},
                                       {"max_bytes", InboundBudget::kMaxBytes}});
  // Not from here, a stack thread: the close waits for that thread. What this channel has
  // queued is dropped on the way (see DeliverMessage), so the close comes soon.
  owner->PostTask([weak = std::weak_ptr<TaskPoster>(owner)] {
    if (auto o = weak.lock()) o->Close();
  });
  return false;
}

void GstDataChannelImpl::DeliverMessage(DataChannelMessage message) {
  std::function<void(const DataChannelMessage&)> h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (close_delivered_ || flooded_) return;
    h = on_message_;
  }
  if (h) h(message);
}

void GstDataChannelImpl::DeliverLow() {
  std::function<void()> h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    h = on_low_;
  }
  if (h) h();
}

}  // namespace rtc::internal
