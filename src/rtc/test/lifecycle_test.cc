// A peer that vanishes (its process killed) and many peer pairs created and closed.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>

#include "base/crypto.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "rtc/internal/stack_stats.h"
#include "rtc/test/harness.h"
#include "tests/support/eventually.h"

namespace rtc::test {
namespace {

// Signaling between the two processes: one line per message, fields base64-encoded.
std::string EncodeCandidate(const ICECandidate& c) {
  return "cand " + base::Base64Encode(c.candidate) + " " +
         base::Base64Encode(c.sdp_mid.value_or("")) + " " +
         std::to_string(c.sdp_mline_index.value_or(0)) + " " +
         base::Base64Encode(c.username_fragment.value_or("")) + "\n";
}

bool DecodeCandidate(const std::string& line, ICECandidate* c) {
  std::istringstream in(line);
  std::string tag, cand, mid, ufrag;
  int mline = 0;
  if (!(in >> tag >> cand >> mid >> mline >> ufrag) || tag != "cand") return false;
  c->candidate = base::Base64Decode(cand).value_or("");
  std::string m = base::Base64Decode(mid).value_or("");
  if (!m.empty()) c->sdp_mid = m;
  c->sdp_mline_index = static_cast<uint16_t>(mline);
  std::string u = base::Base64Decode(ufrag).value_or("");
  if (!u.empty()) c->username_fragment = u;
  return true;
}

// Reads lines from a reader; false at the end.
class LineReader {
 public:
  explicit LineReader(base::Reader* r) : r_(r) {}
  bool Next(std::string* line) {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        *line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        // A Windows child's standard output ends its lines with CR LF.
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      char tmp[4096];
      auto n = r_->Read(tmp, sizeof tmp);
      if (!n.ok() || *n == 0) return false;
      buf_.append(tmp, *n);
    }
  }

 private:
  base::Reader* r_;
  std::string buf_;
};

// The viewer half, run in a child process of this test program (see VanishedPeer below).
TEST(ChildViewer, Run) {
  if (std::getenv("RTC_TEST_CHILD_VIEWER") == nullptr) GTEST_SKIP() << "runs only as a child";
  auto pc = NewPeerConnection(Loopback());
  ASSERT_TRUE(pc.ok());
  std::mutex out_mu;
  auto out = [&](const std::string& s) {
    std::lock_guard<std::mutex> lock(out_mu);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  };
  (*pc)->OnICECandidate([&](const ICECandidate& c) { out(EncodeCandidate(c)); });
  (*pc)->OnConnectionStateChange(
      [&](PeerConnectionState s) { out(std::string("state ") + std::string(ToString(s)) + "\n"); });
  ASSERT_FALSE((*pc)->AddReceiveOnlyTransceiver(MediaKind::kVideo));
  auto input = (*pc)->CreateDataChannel("input");
  ASSERT_TRUE(input.ok());
  auto offer = (*pc)->CreateOffer();
  ASSERT_TRUE(offer.ok());
  ASSERT_FALSE((*pc)->SetLocalDescription(SDPType::kOffer, *offer));
  out("offer " + base::Base64Encode(*offer) + "\n");
  std::string line;
  char buf[65536];
  std::string pending;
  while (std::fgets(buf, sizeof buf, stdin) != nullptr) {
    line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("answer ", 0) == 0) {
      (void)(*pc)->SetRemoteDescription(SDPType::kAnswer,
                                        base::Base64Decode(line.substr(7)).value_or(""));
    } else if (ICECandidate c; DecodeCandidate(line, &c)) {
      (void)(*pc)->AddICECandidate(c);
    }
  }
  (*pc)->Close();
}

TEST(VanishedPeer, KilledViewerIsReportedDisconnectedThenFailed) {
  auto video = NewLocalTrack({"video/H264"}, "video", "corvane");
  ASSERT_TRUE(video.ok());
  auto peer = std::make_shared<Peer>();
  auto host = NewPeerConnection(Loopback());
  ASSERT_TRUE(host.ok());
  peer->pc = *host;
  ASSERT_FALSE(peer->pc->AddTrack(*video));

  platform::ProcessOptions opts;
  auto self = platform::ExecutablePath();
  ASSERT_TRUE(self.ok()) << self.error().Text();
  opts.program = *self;
  opts.args = {"--gtest_filter=ChildViewer.Run"};
  opts.env = {"RTC_TEST_CHILD_VIEWER=1"};
  opts.stdin_mode = platform::Stdio::kPipe;
  opts.stdout_mode = platform::Stdio::kPipe;
  auto child = platform::Process::Start(opts);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  platform::Process* proc = child->get();
  std::mutex in_mu;
  auto to_child = [proc, &in_mu](const std::string& s) {
    std::lock_guard<std::mutex> lock(in_mu);
    (void)proc->Stdin()->Write(s);
  };
  peer->pc->OnICECandidate([to_child](const ICECandidate& c) { to_child(EncodeCandidate(c)); });
  std::weak_ptr<Peer> weak = peer;
  peer->pc->OnConnectionStateChange([weak](PeerConnectionState s) {
    if (auto p = weak.lock()) p->pc_states.Add(s);
  });
  StateLog<std::string> child_states;
  std::thread reader([&] {
    LineReader lines(proc->Stdout());
    std::string line;
    while (lines.Next(&line)) {
      if (line.rfind("offer ", 0) == 0) {
        std::string offer = base::Base64Decode(line.substr(6)).value_or("");
        if (peer->pc->SetRemoteDescription(SDPType::kOffer, offer)) continue;
        auto answer = peer->pc->CreateAnswer();
        if (!answer.ok() || peer->pc->SetLocalDescription(SDPType::kAnswer, *answer)) continue;
        to_child("answer " + base::Base64Encode(*answer) + "\n");
      } else if (ICECandidate c; DecodeCandidate(line, &c)) {
        (void)peer->pc->AddICECandidate(c);
      } else if (line.rfind("state ", 0) == 0) {
        child_states.Add(line.substr(6));
      }
    }
  });
  // Generous: the child is this test program started afresh, slow under the sanitizers.
  bool connected = peer->pc_states.WaitFor(PeerConnectionState::kConnected, 60s) &&
                   child_states.WaitFor("connected", 30s);
  // Traffic settles (RTCP, channel set-up) before the viewer vanishes without a word.
  std::this_thread::sleep_for(1s);
  auto killed = std::chrono::steady_clock::now();
  (void)proc->Kill();
  proc->Wait();
  reader.join();
  ASSERT_TRUE(connected);
  ASSERT_TRUE(peer->pc_states.WaitFor(PeerConnectionState::kDisconnected, 15s));
  auto disconnected = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer->pc_states.WaitFor(PeerConnectionState::kFailed, 45s));
  auto failed = std::chrono::steady_clock::now();
  auto ms = [&](auto t) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t - killed).count());
  };
  std::printf("killed peer: disconnected after %lld ms, failed after %lld ms\n", ms(disconnected),
              ms(failed));
  EXPECT_LT(ms(disconnected), 8000);
  EXPECT_GT(ms(failed), ms(disconnected));
  EXPECT_EQ(peer->pc->ConnectionState(), PeerConnectionState::kFailed);

  // The peer is gone, so the channels' closing can never be acknowledged: the close returns
  // without waiting for it, and the stack is released by itself after the grace.
  const int live = internal::LiveStackInstances();
  const auto close_start = std::chrono::steady_clock::now();
  peer->pc->Close();
  const auto closed = std::chrono::steady_clock::now();
  (void)test_support::Eventually([&] { return internal::LiveStackInstances() < live; }, 10s);
  const auto released = std::chrono::steady_clock::now();
  ASSERT_LT(internal::LiveStackInstances(), live) << "the stack was never released";
  std::printf("close returned after %lld ms, stack released after %lld ms\n",
              ms(closed) - ms(close_start), ms(released) - ms(close_start));
  EXPECT_LT(closed - close_start, (released - close_start) / 2)
      << "the close waited for the channels of a peer that is gone";
}

// A signaling thread keeps calling into a connection while it is closed (a candidate arriving
// as the session ends): every call either reaches an intact stack or is refused, and none
// touches a pipeline the teardown has freed.
TEST(CloseRace, CallsWhileClosingCompleteOrAreRefused) {
  ICECandidate c;
  c.candidate = "candidate:1 1 UDP 2122252543 127.0.0.1 50000 typ host";
  c.sdp_mline_index = 0;
  for (int round = 0; round < 8; ++round) {
    PeerPair pair;
    ASSERT_EQ(Connect(pair, {}), "");
    std::shared_ptr<PeerConnection> pc = pair.host->pc;
    std::atomic<bool> refused{false};
    std::thread caller([&] {
      while (!refused) {
        base::Error err = pc->AddICECandidate(c);
        (void)pc->CreateAnswer();  // refused by the stack in this state, or as closed
        if (err) {
          EXPECT_NE(err.Text().find("closed"), std::string::npos) << err.Text();
          refused = true;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
    pc->Close();
    caller.join();
  }
}

// The stack's SCTP encoders, as they are added to their bins anywhere in the process.
struct EncoderCatch {
  std::mutex mu;
  std::vector<GstElement*> encoders;  // a reference each
};

gboolean CatchEncoder(GSignalInvocationHint*, guint n, const GValue* params, gpointer data) {
  if (n < 2) return TRUE;
  auto* element = GST_ELEMENT(g_value_get_object(&params[1]));
  GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
  if (factory != nullptr && std::string_view(GST_OBJECT_NAME(factory)) == "sctpenc") {
    auto* c = static_cast<EncoderCatch*>(data);
    std::lock_guard<std::mutex> lock(c->mu);
    c->encoders.push_back(GST_ELEMENT(gst_object_ref(element)));
  }
  return TRUE;
}

// An SCTP encoder the change to NULL passes over (as it passes over the stack's SCTP elements
// while they are locked, which the stack may unlock and start as the connection closes) is
// stopped when the connection is released: left running, its task waits for packets for ever,
// and so does whoever releases it last.
TEST(Teardown, AnEncoderTheChangeToNullPassedOverIsStopped) {
  ASSERT_FALSE(Initialize());  // the stack's classes exist from here
  EncoderCatch caught;
  const guint added = g_signal_lookup("element-added", GST_TYPE_BIN);
  const gulong hook = g_signal_add_emission_hook(added, 0, CatchEncoder, &caught, nullptr);
  {
    PeerPair pair;
    const std::string err = Connect(pair, {});
    const bool opened =
        err.empty() && pair.host_channel_count.WaitAtLeast(2, 10s) && test_support::Eventually([&] {
          return pair.viewer_input->ReadyState() == DataChannelState::kOpen;
        });
    g_signal_remove_emission_hook(added, hook);
    ASSERT_EQ(err, "");
    ASSERT_TRUE(opened);
    std::lock_guard<std::mutex> lock(caught.mu);
    ASSERT_EQ(caught.encoders.size(), 2u);
    for (GstElement* enc : caught.encoders) {
      EXPECT_EQ(GST_STATE(enc), GST_STATE_PLAYING);
      gst_element_set_locked_state(enc, TRUE);
    }
  }
  // Released with its stack, each encoder leaves its bin (other cases' stacks may still be
  // going, so the count of live ones does not tell).
  auto released = [&] {
    for (GstElement* enc : caught.encoders) {
      if (GstObject* parent = gst_object_get_parent(GST_OBJECT(enc))) {
        gst_object_unref(parent);
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(test_support::Eventually(released)) << "the stack was never released";
  for (GstElement* enc : caught.encoders) {
    EXPECT_EQ(GST_STATE(enc), GST_STATE_NULL) << "an encoder was left running";
    gst_object_unref(enc);
  }
}

TEST(TeardownSoak, TwoHundredPairsReturnThreadsAndMemory) {
  auto video = NewLocalTrack({"video/H264"}, "video", "corvane");
  ASSERT_TRUE(video.ok());
  auto run_pair = [&] {
    PeerPair pair;
    ASSERT_EQ(Connect(pair, {*video}), "");
    ASSERT_TRUE(pair.host->pc_states.WaitFor(PeerConnectionState::kConnected, 10s));
    ASSERT_TRUE(pair.viewer->pc_states.WaitFor(PeerConnectionState::kConnected, 10s));
    pair.viewer->pc->Close();
    pair.host->pc->Close();
  };
  // The first pairs load plug-ins and the shared certificate; measure after them.
  for (int i = 0; i < 3; ++i) run_pair();
  std::this_thread::sleep_for(500ms);
  const long threads0 = ProcessThreads(), rss0 = ProcessRssKb();
  const int live0 = internal::LiveStackInstances();
  for (int i = 0; i < 200; ++i) {
    run_pair();
    if (HasFatalFailure()) return;
  }
  std::this_thread::sleep_for(1s);
  const long threads1 = ProcessThreads(), rss1 = ProcessRssKb();
  const int live1 = internal::LiveStackInstances();
  std::printf("200 pairs: threads %ld -> %ld, rss %ld -> %ld KiB, live webrtcbin %d -> %d\n",
              threads0, threads1, rss0, rss1, live0, live1);
  EXPECT_EQ(live1, live0) << "torn-down webrtcbin instances were not freed";
  EXPECT_LE(threads1, threads0 + 10);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so the resident size can't come back;
  // its leak check at exit covers what this bound checks in the plain build.
  std::printf("rss bound not checked under AddressSanitizer\n");
#else
  EXPECT_LT(rss1 - rss0, 50 * 1024);
#endif
}

}  // namespace
}  // namespace rtc::test
