// The holders of the stack's objects give back exactly what they took, and the connection's
// refusals of bad descriptions.
#include <gtest/gtest.h>

#include <string>

#include "rtc/internal/gst_internal.h"
#include "rtc/test/harness.h"

namespace rtc::internal {
namespace {

class GstPtrTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(EnsureStack()); }

  static unsigned Refs(gpointer object) { return G_OBJECT(object)->ref_count; }

  // Counts the finalization of object.
  static void WatchFinalize(gpointer object, int* finalized) {
    g_object_weak_ref(
        G_OBJECT(object), +[](gpointer count, GObject*) { ++*static_cast<int*>(count); },
        finalized);
  }
};

TEST_F(GstPtrTest, EachWayOfTakingOwnershipHoldsOneReference) {
  int finalized = 0;
  // A new element's floating reference becomes ours; the bin then takes one of its own.
  auto element = GstPtr<GstElement>::Sink(gst_bin_new("child"));
  ASSERT_TRUE(element);
  WatchFinalize(element.get(), &finalized);
  EXPECT_FALSE(g_object_is_floating(element.get()));
  EXPECT_EQ(Refs(element.get()), 1u);

  auto bin = GstPtr<GstElement>::Sink(gst_bin_new("parent"));
  gst_bin_add(GST_BIN(bin.get()), element.get());
  EXPECT_EQ(Refs(element.get()), 2u);

  {
    GstPtr<GstElement> shared = element.Share();
    auto borrowed = GstPtr<GstElement>::Ref(element.get());
    EXPECT_EQ(shared.get(), element.get());
    EXPECT_EQ(Refs(element.get()), 4u);
  }
  EXPECT_EQ(Refs(element.get()), 2u);

  // A call that hands out a new reference through a pointer.
  GstPtr<GstObject> parent;
  g_object_get(element.get(), "parent", parent.Out(), nullptr);
  EXPECT_EQ(parent.get(), GST_OBJECT(bin.get()));
  EXPECT_EQ(Refs(bin.get()), 2u);
  g_object_get(element.get(), "parent", parent.Out(), nullptr);  // the first one is released
  EXPECT_EQ(Refs(bin.get()), 2u);
  parent.reset();
  EXPECT_EQ(Refs(bin.get()), 1u);

  // Moving hands the reference on; the moved-from holder is empty.
  GstPtr<GstElement> moved = std::move(element);
  EXPECT_FALSE(element);  // NOLINT(bugprone-use-after-move): what is checked
  EXPECT_EQ(Refs(moved.get()), 2u);
  GstElement* raw = moved.release();
  EXPECT_FALSE(moved);
  EXPECT_EQ(Refs(raw), 2u);
  moved = GstPtr<GstElement>::Adopt(raw);
  moved = nullptr;
  EXPECT_EQ(finalized, 0) << "the bin still holds the element";
  bin.reset();
  EXPECT_EQ(finalized, 1);
}

TEST_F(GstPtrTest, CopiedKindsAreFreedWhenReplacedOrDropped) {
  // Out hands the call an empty place (GLib warns of an error set over another) and frees what
  // was held; replacing a holder frees its copy.
  GstPtr<GError> err;
  g_set_error_literal(err.Out(), GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "first");
  g_set_error_literal(err.Out(), GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "second");
  ASSERT_TRUE(err);
  EXPECT_STREQ(err->message, "second");

  auto structure = GstPtr<GstStructure>::Adopt(gst_structure_new_empty("options"));
  GstPtr<gchar> text = GstPtr<gchar>::Adopt(gst_structure_to_string(structure.get()));
  EXPECT_EQ(std::string(text.get()).substr(0, 7), "options");
  structure = GstPtr<GstStructure>::Adopt(gst_structure_new_empty("other"));

  auto caps = GstPtr<GstCaps>::Adopt(gst_caps_from_string("application/x-rtp"));
  GstPtr<GstCaps> second = caps.Share();
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps.get()), 2);
  second.reset();
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps.get()), 1);
}

TEST_F(GstPtrTest, ASignalIsDisconnectedAndItsDataFreedWithItsHolder) {
  struct Data {
    int calls = 0;
    bool freed = false;
  } data;
  int finalized = 0;
  auto element = GstPtr<GstElement>::Sink(gst_bin_new("watched"));
  WatchFinalize(element.get(), &finalized);
  GstSignal signal(
      element.get(),
      g_signal_connect_data(
          element.get(), "notify::name",
          G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) { ++static_cast<Data*>(d)->calls; }),
          &data, +[](gpointer d, GClosure*) { static_cast<Data*>(d)->freed = true; },
          GConnectFlags(0)));
  g_object_set(element.get(), "name", "first", nullptr);
  EXPECT_EQ(data.calls, 1);

  // The holder keeps the object alive, so the disconnection never meets a freed object.
  GstElement* raw = element.get();
  element.reset();
  EXPECT_EQ(finalized, 0);
  g_object_set(raw, "name", "second", nullptr);
  EXPECT_EQ(data.calls, 2);

  GstSignal moved = std::move(signal);
  EXPECT_FALSE(data.freed);
  moved.Disconnect();
  EXPECT_TRUE(data.freed);
  EXPECT_EQ(finalized, 1);
  moved.Disconnect();  // nothing left to do
}

// The stack's SDP parser makes its message before it reads the text, and hands it out even
// when it refuses the text (an empty one): a refusal has a message to free too. (The leak check
// of the sanitizer build does not see what GLib allocated, so this is checked here.)
TEST(DescriptionErrorTest, TheParserHandsOutTheMessageOfATextItRefuses) {
  ASSERT_FALSE(EnsureStack());
  GstPtr<GstSDPMessage> msg;
  EXPECT_NE(gst_sdp_message_new_from_text("", msg.Out()), GST_SDP_OK);
  EXPECT_TRUE(msg);
}

TEST(DescriptionErrorTest, RefusedDescriptionsAreReportedAndChangeNothing) {
  auto pc = NewPeerConnection(test::Loopback());
  ASSERT_TRUE(pc.ok()) << pc.error().Text();
  struct Case {
    SDPType type;
    bool remote;
    std::string sdp;
    std::string error;
  };
  const Case cases[] = {
      {SDPType::kOffer, true, "", "set remote description: invalid SDP"},
      {SDPType::kAnswer, true, "", "set remote description: invalid SDP"},
      {SDPType::kOffer, false, "", "set local description: invalid SDP"},
      {SDPType::kOffer, true, "v=0\r\n", "set remote description: invalid SDP: no media"},
      {SDPType::kAnswer, false, "garbage", "set local description: invalid SDP: no media"},
  };
  for (const Case& c : cases) {
    base::Error err = c.remote ? (*pc)->SetRemoteDescription(c.type, c.sdp)
                               : (*pc)->SetLocalDescription(c.type, c.sdp);
    EXPECT_EQ(err.Text(), c.error) << "sdp \"" << c.sdp << "\"";
  }
  EXPECT_EQ((*pc)->LocalDescription(), "");
  EXPECT_EQ((*pc)->CreateAnswer().error().Text(), "create answer: no remote offer");
  (*pc)->Close();
}

}  // namespace
}  // namespace rtc::internal
