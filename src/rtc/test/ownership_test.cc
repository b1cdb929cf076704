// The holders of the stack's objects give back exactly what they took; the connection's paths,
// refusals included, leave no stack object behind. This program runs where the sanitizer
// build's leak check sees the stack's allocations (src/rtc/CMakeLists.txt).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rtc/internal/gst_internal.h"
#include "rtc/test/harness.h"
#include "tests/support/eventually.h"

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

// A peer can hand a connection only so many candidates, held before the description or not:
// the rest are refused, and what was held goes when the connection does (the leak check).
TEST(DescriptionErrorTest, RemoteCandidatesAreBoundedPerConnection) {
  auto pc = NewPeerConnection(test::Loopback());
  ASSERT_TRUE(pc.ok()) << pc.error().Text();
  ICECandidate c;
  c.candidate = "candidate:1 1 udp 2122260223 192.0.2.1 50000 typ host";
  c.sdp_mline_index = 0;
  for (size_t i = 0; i < kMaxRemoteCandidates; ++i) {
    ASSERT_FALSE((*pc)->AddICECandidate(c)) << i;
  }
  EXPECT_EQ((*pc)->AddICECandidate(c).Text(), "add candidate: more than 300 candidates");
  (*pc)->Close();
}

// The stack's own leak tracer (GST_TRACERS=leaks, set for this program), or empty where the
// stack has none (the static Windows build links no tracers).
GstPtr<GstObject> LeakTracer() {
  GList* tracers = gst_tracing_get_active_tracers();
  GstPtr<GstObject> found;
  for (GList* l = tracers; l != nullptr; l = l->next) {
    if (!found && g_strcmp0(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer") == 0) {
      found = GstPtr<GstObject>::Ref(GST_OBJECT(l->data));
    }
  }
  g_list_free_full(tracers, gst_object_unref);
  return found;
}

// The "type address" of each entry of one of a tracer checkpoint's lists.
std::set<std::string> CheckpointEntries(const GstStructure* checkpoint, const char* field) {
  std::set<std::string> out;
  const GValue* list = gst_structure_get_value(checkpoint, field);
  if (list == nullptr || !GST_VALUE_HOLDS_LIST(list)) return out;
  for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
    const GValue* v = gst_value_list_get_value(list, i);
    if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
    const GstStructure* entry = gst_value_get_structure(v);
    const char* type = gst_structure_get_string(entry, "type-name");
    const char* address = gst_structure_get_string(entry, "address");
    out.insert(std::string(type ? type : "?") + " " + (address ? address : "?"));
  }
  return out;
}

class LeakCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Initialize());
    units_ = test::MakeAccessUnits(30);
    ASSERT_FALSE(units_.empty()) << "ffmpeg did not produce a stream";
  }

  enum class Ending {
    kOwnersClose,              // each side's owner closes it
    kHostClosesInsideHandler,  // the host closes itself while handling the message; the viewer
                               // sees it leave, then its owner closes it
    kClosedWhileConnecting,    // both closed as soon as the answer is applied
    kClosedBeforeNegotiating,  // the host closed with its tracks added, the viewer with its
                               // offer made, neither description applied
  };

  // One session, then the ending; returns once the stack of both ends has been released.
  void RunSession(Ending ending) {
    using namespace std::chrono_literals;
    auto video = NewLocalTrack({"video/H264"}, "video", "corvane");
    auto audio = NewLocalTrack({"audio/opus", 48000, 2}, "audio", "corvane");
    ASSERT_TRUE(video.ok() && audio.ok());
    const int live = LiveStackInstances();
    if (ending == Ending::kClosedBeforeNegotiating) {
      ClosedBeforeNegotiating(*video, *audio);
    } else if (ending == Ending::kClosedWhileConnecting) {
      test::PeerPair pair;
      EXPECT_EQ(test::Connect(pair, {*video, *audio}), "");
    } else {
      ConnectedSession(ending, *video, *audio);
    }
    (void)test_support::Eventually([&] { return LiveStackInstances() <= live; }, 10s);
    ASSERT_EQ(LiveStackInstances(), live) << "the stack of a closed session was never released";
  }

  static void ClosedBeforeNegotiating(const std::shared_ptr<LocalTrack>& video,
                                      const std::shared_ptr<LocalTrack>& audio) {
    auto host = NewPeerConnection(test::Loopback());
    auto viewer = NewPeerConnection(test::Loopback());
    ASSERT_TRUE(host.ok() && viewer.ok());
    EXPECT_FALSE((*host)->AddTrack(video));
    EXPECT_FALSE((*host)->AddTrack(audio));
    EXPECT_FALSE((*viewer)->AddReceiveOnlyTransceiver(MediaKind::kVideo));
    EXPECT_TRUE((*viewer)->CreateDataChannel("input").ok());
    EXPECT_TRUE((*viewer)->CreateOffer().ok());
    (*host)->Close();
    (*viewer)->Close();
  }

  // Media of both kinds, a picture loss indication, a message over a channel, then the end.
  void ConnectedSession(Ending ending, const std::shared_ptr<LocalTrack>& video,
                        const std::shared_ptr<LocalTrack>& audio) {
    using namespace std::chrono_literals;
    test::Counter pli, host_messages;
    {
      test::PeerPair pair;
      ASSERT_EQ(test::Connect(pair, {video, audio},
                              [&](test::PeerPair& p) {
                                p.host->pc->OnPictureLossIndication([&] { pli.Add(); });
                              }),
                "");
      ASSERT_TRUE(pair.host->pc_states.WaitFor(PeerConnectionState::kConnected, 10s));
      ASSERT_TRUE(pair.viewer->pc_states.WaitFor(PeerConnectionState::kConnected, 10s));
      std::atomic<bool> stop{false};
      std::thread writer([&] {
        const uint8_t opus[] = {0xfc, 0, 0, 0};
        for (size_t i = 0; !stop; ++i) {
          const std::string& au = units_[i % units_.size()];
          (void)video->WriteSample(reinterpret_cast<const uint8_t*>(au.data()), au.size(), 33ms);
          (void)audio->WriteSample(opus, sizeof opus, 20ms);
          std::this_thread::sleep_for(20ms);
        }
      });
      auto stop_writer = [&] {
        stop = true;
        writer.join();
      };
      const bool tracks = pair.viewer_track_count.WaitAtLeast(2, 10s);
      auto track = pair.ViewerTrack(MediaKind::kVideo);
      if (!tracks || track == nullptr) stop_writer();
      ASSERT_TRUE(tracks && track != nullptr);
      EXPECT_TRUE(track->ReadRTP().ok());
      EXPECT_FALSE(pair.viewer->pc->SendPictureLossIndication(track->SSRC()));
      EXPECT_TRUE(pli.WaitAtLeast(1, 10s));
      stop_writer();

      ASSERT_TRUE(pair.host_channel_count.WaitAtLeast(2, 10s));
      auto host_input = pair.HostChannel("input");
      ASSERT_NE(host_input, nullptr);
      std::weak_ptr<PeerConnection> host = pair.host->pc;
      host_input->OnMessage([&, host, ending](const DataChannelMessage&) {
        if (ending == Ending::kHostClosesInsideHandler) {
          if (auto pc = host.lock()) pc->Close();
        }
        host_messages.Add();
      });
      ASSERT_TRUE(test_support::Eventually(
          [&] { return pair.viewer_input->ReadyState() == DataChannelState::kOpen; }));
      EXPECT_FALSE(pair.viewer_input->SendText("to the host"));
      EXPECT_TRUE(host_messages.WaitAtLeast(1, 10s));
      if (ending == Ending::kHostClosesInsideHandler) {
        EXPECT_TRUE(pair.viewer->pc_states.WaitFor(PeerConnectionState::kClosed, 10s));
      }
    }
  }

  // The objects made since the last checkpoint (or since tracking began) and not yet freed,
  // over successive checkpoints: a few go a moment after the stack (its threads' last buffers).
  static std::set<std::string> Survivors(GstObject* tracer) {
    using namespace std::chrono_literals;
    std::set<std::string> alive;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      GstPtr<GstStructure> checkpoint;
      g_signal_emit_by_name(tracer, "activity-get-checkpoint", checkpoint.Out());
      if (!checkpoint) {
        ADD_FAILURE() << "the leak tracer gave no checkpoint";
        return alive;
      }
      // Each lists everything made or freed since the one before, in any order.
      alive.merge(CheckpointEntries(checkpoint.get(), "objects-created-list"));
      for (const std::string& e : CheckpointEntries(checkpoint.get(), "objects-removed-list")) {
        alive.erase(e);
      }
      if (alive.empty() || std::chrono::steady_clock::now() - start > 3s) return alive;
      std::this_thread::sleep_for(50ms);
    }
  }

  std::vector<std::string> units_;
};

// Every object of the stack made during a session (elements, pads, channels, caps, buffers,
// events...) is gone once the session has ended, however it ended; what is left unreferenced
// also fails the leak check at exit. A first session makes what the stack keeps for the life
// of the process.
TEST_F(LeakCheckTest, ASessionLeavesNoStackObjectBehindHoweverItEnds) {
  GstPtr<GstObject> tracer = LeakTracer();
  if (!tracer) GTEST_SKIP() << "the stack has no leak tracer here";
  RunSession(Ending::kOwnersClose);
  if (HasFatalFailure()) return;
  g_signal_emit_by_name(tracer.get(), "activity-start-tracking");
  for (Ending ending : {Ending::kOwnersClose, Ending::kHostClosesInsideHandler,
                        Ending::kClosedWhileConnecting, Ending::kClosedBeforeNegotiating}) {
    RunSession(ending);
    if (HasFatalFailure()) break;
    const std::set<std::string> alive = Survivors(tracer.get());
    std::string left;
    for (const std::string& e : alive) left += "\n  " + e;
    EXPECT_TRUE(alive.empty()) << "ending " << static_cast<int>(ending) << ": " << alive.size()
                               << " objects of the session still alive:" << left;
  }
  g_signal_emit_by_name(tracer.get(), "activity-stop-tracking");
}

}  // namespace
}  // namespace rtc::internal
