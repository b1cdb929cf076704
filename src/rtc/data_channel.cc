// Data channels over the stack's channel object. Its signals arrive on the stack's thread and
// are handed to the owning peer connection's executor.
#include <glib.h>

#include "base/log.h"
#include "rtc/internal/gst_internal.h"

namespace rtc::internal {
namespace {

using Weak = std::weak_ptr<GstDataChannelImpl>;

void FreeWeak(gpointer data, GClosure*) { delete TakeHandOff<Weak>(data); }

template <typename F>
void Dispatch(gpointer data, F&& f) {
  auto self = TakeHandOff<Weak>(data)->lock();
  if (self) f(self);
}

}  // namespace

GstDataChannelImpl::GstDataChannelImpl(GstPtr<GstWebRTCDataChannel> channel,
                                       std::weak_ptr<TaskPoster> owner)
    : label_([&channel] {
        GstPtr<gchar> label;
        g_object_get(channel.get(), "label", label.Out(), nullptr);
        return std::string(label ? label.get() : "");
      }()),
      owner_(std::move(owner)),
      channel_(std::move(channel)) {}

GstDataChannelImpl::~GstDataChannelImpl() { (void)Release(); }

void GstDataChannelImpl::Connect() {
  GstPtr<GstWebRTCDataChannel> ch = Ref();
  if (!ch) return;
  std::vector<GstSignal> handlers;
  // Each handler holds a weak reference to this channel, freed when it is disconnected.
  auto connect = [&](const char* signal, GCallback callback) {
    handlers.emplace_back(ch.get(), g_signal_connect_data(ch.get(), signal, callback,
                                                          NewHandOff<Weak>(weak_from_this()),
                                                          FreeWeak, GConnectFlags(0)));
  };
  connect("on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
            Dispatch(data, [](const std::shared_ptr<GstDataChannelImpl>& self) {
              if (auto owner = self->owner_.lock()) {
                owner->PostTask([weak = Weak(self)] {
                  if (auto s = weak.lock()) s->DeliverOpen();
                });
              }
            });
          }));
  connect("on-close", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
            Dispatch(data, [](const std::shared_ptr<GstDataChannelImpl>& self) {
              if (auto owner = self->owner_.lock()) {
                owner->PostTask([weak = Weak(self)] {
                  if (auto s = weak.lock()) s->DeliverClose();
                });
              }
            });
          }));
  connect("on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* str, gpointer data) {
            Dispatch(data, [str](const std::shared_ptr<GstDataChannelImpl>& self) {
              if (auto owner = self->owner_.lock()) {
                DataChannelMessage m{true, str ? std::string(str) : std::string()};
                std::shared_ptr<InboundBudget> budget;
                if (!self->Admit(m.data.size(), &budget)) return;
                owner->PostTask([weak = Weak(self), budget, m = std::move(m)]() mutable {
                  budget->Give(m.data.size());
                  if (auto s = weak.lock()) s->DeliverMessage(std::move(m));
                });
              }
            });
          }));
  connect("on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
            Dispatch(data, [bytes](const std::shared_ptr<GstDataChannelImpl>& self) {
              if (auto owner = self->owner_.lock()) {
                DataChannelMessage m{false, {}};
                if (bytes != nullptr) {
                  gsize n = 0;
                  const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
                  if (p != nullptr) m.data.assign(p, n);
                }
                std::shared_ptr<InboundBudget> budget;
                if (!self->Admit(m.data.size(), &budget)) return;
                owner->PostTask([weak = Weak(self), budget, m = std::move(m)]() mutable {
                  budget->Give(m.data.size());
                  if (auto s = weak.lock()) s->DeliverMessage(std::move(m));
                });
              }
            });
          }));
  connect("on-buffered-amount-low", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
            Dispatch(data, [](const std::shared_ptr<GstDataChannelImpl>& self) {
              if (auto owner = self->owner_.lock()) {
                owner->PostTask([weak = Weak(self)] {
                  if (auto s = weak.lock()) s->DeliverLow();
                });
              }
            });
          }));
  handlers.emplace_back(
      ch.get(),
      g_signal_connect_data(
          ch.get(), "on-error", G_CALLBACK(+[](GstWebRTCDataChannel*, GError* err, gpointer) {
            base::LogWarn("data channel error", {{"err", err ? err->message : "unknown"}});
          }),
          nullptr, nullptr, GConnectFlags(0)));
  std::lock_guard<std::mutex> lock(mu_);
  handlers_ = std::move(handlers);
}

GstPtr<GstWebRTCDataChannel> GstDataChannelImpl::Ref() const {
  std::lock_guard<std::mutex> lock(mu_);
  return channel_.Share();
}

GstPtr<GstWebRTCDataChannel> GstDataChannelImpl::Release() {
  GstPtr<GstWebRTCDataChannel> ch;
  std::vector<GstSignal> handlers;
  std::function<void()> open, close, low;
  std::function<void(const DataChannelMessage&)> message;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ch = std::move(channel_);
    handlers.swap(handlers_);
    // Handlers often hold the channel itself; dropping them here breaks that cycle.
    open.swap(on_open_);
    close.swap(on_close_);
    low.swap(on_low_);
    message.swap(on_message_);
    close_delivered_ = true;
  }
  handlers.clear();  // disconnected outside the lock
  return ch;
}

DataChannelState GstDataChannelImpl::ReadyState() const {
  GstPtr<GstWebRTCDataChannel> ch = Ref();
  if (!ch) return DataChannelState::kClosed;
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(ch.get(), "ready-state", &state, nullptr);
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
  GstPtr<GstWebRTCDataChannel> ch = Ref();
  if (!ch) return 0;
  guint64 amount = 0;
  g_object_get(ch.get(), "buffered-amount", &amount, nullptr);
  return amount;
}

void GstDataChannelImpl::SetBufferedAmountLowThreshold(uint64_t bytes) {
  GstPtr<GstWebRTCDataChannel> ch = Ref();
  if (!ch) return;
  g_object_set(ch.get(), "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
}

base::Error GstDataChannelImpl::SendText(std::string_view text) {
  if (text.size() > kMaxMessageSize) return base::Error::New("send text: message too large");
  if (ReadyState() != DataChannelState::kOpen)
    return base::Error::New("send text: channel not open");
  GstPtr<GstWebRTCDataChannel> ch = Ref();
  if (!ch) return base::Error::New("send text: channel not open");
  std::string copy(text);  // the stack wants a terminated string
  GstPtr<GError> gerr;
  gboolean ok = gst_webrtc_data_channel_send_string_full(ch.get(), copy.c_str(), gerr.Out());
  if (!ok || gerr) {
    return base::Error::Wrap("send text", base::Error::New(gerr ? gerr->message : "refused"));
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
  if (GstPtr<GstWebRTCDataChannel> ch = Ref()) gst_webrtc_data_channel_close(ch.get());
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
