// Two viewers of one host-only run: while the first changes the picture quality again and again
// (each change restarts the host's FFmpeg), the second's picture keeps coming.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/test/x11_server.h"
#include "platform/process.h"
#include "processes.h"
#include "viewer.h"
#include "x11_picture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::x11test::XvfbServer;

constexpr char kUser[] = "e2e-owner";
constexpr char kPassword[] = "long-enough-password-1";
constexpr char kDevice[] = "e2e-pc";
constexpr char kLocalAddressesEnv[] = "CORVANE_ICE_LOCAL_ADDRESSES=127.0.0.1";

// When each of a viewer's pictures came, from its decoder's thread.
class PictureClock {
 public:
  void Add(Clock::time_point at) {
    std::lock_guard<std::mutex> lock(mu_);
    times_.push_back(at);
  }
  // The longest time without a picture within [from, to], its ends counting as pictures.
  Clock::duration LongestGap(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard<std::mutex> lock(mu_);
    Clock::time_point last = from;
    Clock::duration longest{};
    for (Clock::time_point t : times_) {
      if (t < from || t > to) continue;
      longest = std::max(longest, t - last);
      last = t;
    }
    return std::max(longest, to - last);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Clock::time_point> times_;
};

TEST(HostOnly, AnotherViewersQualityChangesLeaveThePictureFlowing) {
  auto x = XvfbServer::Start(1280, 720);
  ASSERT_TRUE(x.ok()) << x.error().Text();
  auto halves = HalvesPicture::Show((*x)->display());
  ASSERT_TRUE(halves.ok()) << halves.error().Text();
  auto ffmpeg = platform::LookPath("ffmpeg");
  ASSERT_TRUE(ffmpeg.ok()) << ffmpeg.error().Text();
  auto home = UserHome::Create();
  ASSERT_TRUE(home.ok()) << home.error().Text();
  auto server = Server::Start(CORVANE_SERVER_BIN, (*home)->path() + "/server.db");
  ASSERT_TRUE(server.ok()) << server.error().Text();
  ASSERT_FALSE(Enroll(CORVANE_ENROLL_BIN, **home, (*server)->URL(), kUser, kPassword, kDevice));
  auto host = StartHost(CORVANE_BIN, **home, (*x)->display(), {kLocalAddressesEnv});
  ASSERT_TRUE(host.ok()) << host.error().Text();
  ChildLog& log = (*host)->log();
  ASSERT_TRUE(log.WaitFor("host online", 30s)) << log.Text();

  ViewerOptions vo;
  vo.server_url = (*server)->URL();
  vo.username = kUser;
  vo.password = kPassword;
  vo.device_name = kDevice;
  vo.ffmpeg = *ffmpeg;
  auto changer = Viewer::Connect(vo, 20s);
  ASSERT_TRUE(changer.ok()) << changer.error().Text() << "\n" << log.Text();
  ASSERT_TRUE((*changer)->WaitConnected(20s)) << log.Text();
  ASSERT_TRUE((*changer)->WaitInputOpen(10s)) << log.Text();

  PictureClock pictures;
  vo.on_picture = [&](const uint8_t*, int, int, const PictureTimes& t) { pictures.Add(t.at); };
  auto watcher = Viewer::Connect(vo, 20s);
  ASSERT_TRUE(watcher.ok()) << watcher.error().Text() << "\n" << log.Text();
  ASSERT_TRUE((*watcher)->WaitConnected(20s)) << log.Text();
  ASSERT_TRUE((*watcher)->WaitPictures(30, 30s)) << log.Text();

  const int started_before = log.Count("encoder started");
  const Clock::time_point from = Clock::now();
  for (int i = 0; i < 6; ++i) {
    protocol::DCMessage qual;
    qual.type = protocol::DCType::kQuality;
    qual.preset = "high";
    qual.fps = 30;
    qual.bitrate_kbps = 2000 + 250 * i;
    ASSERT_FALSE((*changer)->Send(qual));
    // The pace of the viewer that froze the others: a change every 1.3 s.
    std::this_thread::sleep_for(1300ms);
  }
  // Room for a change held back to come through, and for the last restart to finish.
  std::this_thread::sleep_for(4s);
  const Clock::time_point to = Clock::now();

  const auto gap =
      std::chrono::duration_cast<std::chrono::milliseconds>(pictures.LongestGap(from, to));
  const int restarts = log.Count("encoder started") - started_before;
  std::printf("longest gap in the other viewer's picture: %lld ms over %d encoder restarts\n",
              static_cast<long long>(gap.count()), restarts);
  EXPECT_GE(restarts, 2) << log.Text();
  EXPECT_EQ(log.Count("ffmpeg exited unexpectedly"), 0) << log.Text();
  // A restart that stops the old child first waits a second at least; on a loaded machine the
  // pictures of a seamless one still come well within it.
  EXPECT_LT(gap, 1000ms) << log.Text();
  (*watcher)->Close();
  (*changer)->Close();
}

}  // namespace
}  // namespace e2e
