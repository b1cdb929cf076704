// Stopping a peer connection's pipeline without waiting for ever on the stack's SCTP elements.
#include "rtc/internal/pipeline_stop.h"

#include <vector>

#include "base/log.h"
#include "rtc/internal/gst_ptr.h"

namespace rtc::internal {

// A data channel's sender that found the association's buffer full waits in sctpenc's chain,
// holding its pad's stream lock, until the pad is flushing; sctpenc flushes its pads only after
// the change to NULL has taken every stream lock, so that change would wait for ever. Flushing
// them first ends such a wait.
void FlushChannelSenders(GstElement* pipeline) {
  auto it = GstPtr<GstIterator>::Adopt(
      gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "sctpenc"));
  GValue item = G_VALUE_INIT;
  for (bool more = true; more;) {
    switch (gst_iterator_next(it.get(), &item)) {
      case GST_ITERATOR_OK:
        gst_element_foreach_sink_pad(
            GST_ELEMENT(g_value_get_object(&item)),
            +[](GstElement*, GstPad* pad, gpointer) -> gboolean {
              gst_pad_send_event(pad, gst_event_new_flush_start());
              return TRUE;
            },
            nullptr);
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it.get());
        break;
      default:
        more = false;
        break;
    }
  }
  g_value_unset(&item);
}

// The change to NULL passes over a child in locked state, and the stack keeps its SCTP elements
// locked until their DTLS transport has connected, then unlocks them and brings them up to its
// own state from its own thread: when that runs while the pipeline goes to NULL, the SCTP
// encoder is left running, its streaming task waiting for packets that never come, and
// releasing the pipeline waits for that task for ever. Whatever is not in NULL once the
// pipeline is, is stopped on its own.
void StopLeftRunning(GstElement* pipeline) {
  std::vector<GstPtr<GstElement>> elements;
  auto it = GstPtr<GstIterator>::Adopt(gst_bin_iterate_recurse(GST_BIN(pipeline)));
  GValue item = G_VALUE_INIT;
  for (bool more = true; more;) {
    switch (gst_iterator_next(it.get(), &item)) {
      case GST_ITERATOR_OK:
        elements.push_back(GstPtr<GstElement>::Ref(GST_ELEMENT(g_value_get_object(&item))));
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        elements.clear();
        gst_iterator_resync(it.get());
        break;
      default:
        more = false;
        break;
    }
  }
  g_value_unset(&item);
  for (const GstPtr<GstElement>& el : elements) {
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(el.get(), &state, &pending, 0);
    if (state == GST_STATE_NULL && pending == GST_STATE_VOID_PENDING) continue;
    base::LogDebug("stack element left running", {{"element", GST_OBJECT_NAME(el.get())}});
    gst_element_set_state(el.get(), GST_STATE_NULL);
  }
}

}  // namespace rtc::internal
