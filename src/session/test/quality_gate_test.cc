// One viewer's "qual" choices reach the encoder (which restarts for each) at most once per
// interval, the latest one held meanwhile; on the manager's task runner and a test clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "session/manager_impl.h"
#include "session/test/fakes.h"

namespace session {
namespace {

using namespace std::chrono_literals;
using testing::FakeEncoder;
using testing::FakeInjector;
using ::testing::IsEmpty;

MATCHER_P2(Quality, fps, kbps, "") { return arg.framerate == fps && arg.bitrate_kbps == kbps; }

class QualityGateTest : public ::testing::Test {
 protected:
  QualityGateTest() {
    ManagerOptions opts;
    opts.clock = &clock_;
    impl_ = std::make_shared<ManagerImpl>(encoder_, std::make_shared<FakeInjector>(), nullptr, "",
                                          30, opts);
  }
  // The sessions here have no peer connection to close: the runner is stopped alone.
  ~QualityGateTest() override { impl_->tasks.Stop(); }

  void AddSession(const std::string& id) {
    auto s = std::make_shared<PeerSession>();
    s->id = id;
    ASSERT_FALSE(impl_->sessions.Reserve(id, ""));
    ASSERT_TRUE(impl_->sessions.Add(s).kept);
  }
  void Qual(const std::string& id, int fps, int kbps, const std::string& preset = "high") {
    impl_->control.HandleInput(impl_->sessions.Find(id), R"({"t":"qual","preset":")" + preset +
                                                             R"(","fps":)" + std::to_string(fps) +
                                                             R"(,"bitrate":)" +
                                                             std::to_string(kbps) + "}");
  }

  base::TestClock clock_;
  std::shared_ptr<FakeEncoder> encoder_ = std::make_shared<FakeEncoder>(30, 4000);
  std::shared_ptr<ManagerImpl> impl_;
};

TEST_F(QualityGateTest, ChoicesWithinTheIntervalWaitAndOnlyTheLatestComes) {
  AddSession("a");
  Qual("a", 30, 2000);
  EXPECT_THAT(encoder_->qualities(), ::testing::ElementsAre(Quality(30, 2000))) << "at once";
  clock_.Advance(1s);
  Qual("a", 30, 3000);
  clock_.Advance(1s);
  Qual("a", 25, 5000, "auto");
  // The adaptation takes the choice at once; only the encoder waits.
  EXPECT_TRUE(impl_->media.AutoBitrate());
  EXPECT_EQ(impl_->media.BaseBitrate(), 5000);
  EXPECT_EQ(encoder_->qualities().size(), 1u);
  clock_.Advance(kQualityInterval - 2s - 1ms);
  EXPECT_EQ(encoder_->qualities().size(), 1u);
  clock_.Advance(1ms);
  EXPECT_THAT(encoder_->qualities(), ::testing::ElementsAre(Quality(30, 2000), Quality(25, 5000)));
  clock_.Advance(10s);
  EXPECT_EQ(encoder_->qualities().size(), 2u) << "nothing more was held";

  // A choice a whole interval after the last one passed on comes at once.
  Qual("a", 30, 4000);
  EXPECT_EQ(encoder_->qualities().size(), 3u);
}

TEST_F(QualityGateTest, EachViewerHasItsOwnGateAndAnEndedSessionsChoiceIsDropped) {
  AddSession("a");
  AddSession("b");
  Qual("a", 30, 2000);
  Qual("b", 30, 3000);
  EXPECT_EQ(encoder_->qualities().size(), 2u) << "b is not held back by a's choice";
  Qual("a", 30, 2500);
  ASSERT_TRUE(impl_->sessions.Take("a"));  // the session ends
  clock_.Advance(kQualityInterval);
  EXPECT_EQ(encoder_->qualities().size(), 2u);
  EXPECT_THAT(encoder_->qualities().back(), Quality(30, 3000));
}

TEST_F(QualityGateTest, ChoiceWithoutFrameRateLeavesTheEncoderAndTheGateAlone) {
  AddSession("a");
  impl_->control.HandleInput(impl_->sessions.Find("a"),
                             R"({"t":"qual","preset":"low","bitrate":900})");
  EXPECT_THAT(encoder_->qualities(), IsEmpty());
  EXPECT_FALSE(impl_->media.AutoBitrate());
  EXPECT_EQ(impl_->media.BaseBitrate(), 900);
  Qual("a", 30, 2000);
  EXPECT_EQ(encoder_->qualities().size(), 1u);
}

}  // namespace
}  // namespace session
