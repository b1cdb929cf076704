/*
 * Checks the order in which the ffmpeg program is looked for: a configured path alone, else the
 * search path, the executable's folder, its bin subfolder and last the embedded copy. The fixture
 * builds those places in a temporary folder and points PATH at it, and tests steer the two
 * replaced sources through fixture fields. The last test goes through the public function instead,
 * with its own sources.
 */
#include "capture/ffmpeg_location.h"

#include <gtest/gtest.h>

#include "capture/test/test_util.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace capture {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

const std::string kNotFound = "ffmpeg not found: install it or set ffmpeg_path";

// A fake search path and a fake program folder, with the real path lookup over the fake PATH.
class LocationTest : public ::testing::Test {
 protected:
  // PATH holds just the fake folder, so an ffmpeg installed on the machine can't win. tmp_ must
  // stay declared before path_env_, whose initializer uses it.
  LocationTest() : path_env_("PATH", (tmp_.path() / "path").string()) {
    fs::create_directories(tmp_.path() / "path");
    fs::create_directories(tmp_.path() / "app");
  }

  fs::path OnPath() const { return tmp_.path() / "path" / platform::ExecutableName("ffmpeg"); }
  fs::path Beside() const { return tmp_.path() / "app" / platform::ExecutableName("ffmpeg"); }
  fs::path InBin() const {
    return tmp_.path() / "app" / "bin" / platform::ExecutableName("ffmpeg");
  }

  void Put(const fs::path& p) {
    WriteFile(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms(0755));
  }

  internal::LocationSources Sources() {
    internal::LocationSources s = internal::DefaultLocationSources();
    // Both lambdas capture this and read the fields when called, so a test may change exe_known_
    // or embedded_ after Sources() returns, but the result must not outlive the fixture.
    s.executable_path = [this]() -> base::Result<std::string> {
      if (!exe_known_) return base::Error::New("cannot determine executable path");
      return (tmp_.path() / "app" / "corvane").string();
    };
    s.embedded = [this] {
      ++embedded_calls_;
      return embedded_;
    };
    return s;
  }

  TempDir tmp_;
  ScopedEnv path_env_;
  bool exe_known_ = true;
  EmbeddedResult embedded_;
  int embedded_calls_ = 0;
};

TEST_F(LocationTest, LocationsAreTriedInOrder) {
  struct Case {
    bool on_path, beside, in_bin, embedded;
    int winner;  // 0 path, 1 beside, 2 bin, 3 embedded, -1 none
  };
  // Each of the first four rows removes the previous winner while keeping all later places filled:
  // {false, false, true, true, 2} shows that bin beats the embedded copy. The last row shows that
  // the search path suffices alone.
  const Case cases[] = {
      {true, true, true, true, 0},      {false, true, true, true, 1},
      {false, false, true, true, 2},    {false, false, false, true, 3},
      {false, false, false, false, -1}, {true, false, false, false, 0},
  };
  for (const Case& c : cases) {
    // Files from the previous case would otherwise still be found and win.
    fs::remove_all(tmp_.path() / "path");
    fs::remove_all(tmp_.path() / "app");
    fs::create_directories(tmp_.path() / "path");
    if (c.on_path) Put(OnPath());
    if (c.beside) Put(Beside());
    if (c.in_bin) Put(InBin());
    // An EmbeddedResult with neither path nor error means there is no embedded copy, which leads
    // to the general not-found message rather than an error of its own.
    embedded_ = c.embedded ? EmbeddedResult{"/cache/ffmpeg-0123456789ab", {}} : EmbeddedResult{};
    const std::string expected[] = {OnPath().string(), Beside().string(), InBin().string(),
                                    "/cache/ffmpeg-0123456789ab"};
    base::Result<std::string> got = internal::ResolveFFmpegWith("", Sources());
    if (c.winner < 0) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), kNotFound);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, expected[c.winner]) << "case " << &c - cases;
    }
  }
}

TEST_F(LocationTest, ConfiguredPathIsCheckedAlone) {
  // A usable program on the search path makes the failure below meaningful: a wrong configured
  // path must not fall back to it.
  Put(OnPath());
  const std::string missing = (tmp_.path() / "no such" / "ffmpeg").string();
  base::Result<std::string> got = internal::ResolveFFmpegWith(missing, Sources());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "ffmpeg not found at configured path " + missing);
  EXPECT_EQ(embedded_calls_, 0);

  // Any existing entry will do, even one that is not a program.
  const std::string dir = tmp_.str();
  EXPECT_EQ(*internal::ResolveFFmpegWith(dir, Sources()), dir);
}

TEST_F(LocationTest, UnknownExecutableFolderSkipsToTheEmbeddedCopy) {
  // The program beside the executable exists but can't be reached, because its folder is derived
  // from the executable path, which is unknown here. That error must not end the search.
  Put(Beside());
  exe_known_ = false;
  embedded_ = EmbeddedResult{"/cache/ffmpeg-x", {}};
  EXPECT_EQ(*internal::ResolveFFmpegWith("", Sources()), "/cache/ffmpeg-x");
}

TEST_F(LocationTest, EmbeddedErrorIsReturnedUnchanged) {
  const base::Error failed = base::Error::New("extract embedded ffmpeg: gzip: bad");
  embedded_ = EmbeddedResult{"", failed};
  base::Result<std::string> got = internal::ResolveFFmpegWith("", Sources());
  ASSERT_FALSE(got.ok());
  // Compares with the very error the source gave, so wrapping it in the general not-found message
  // would not do.
  EXPECT_TRUE(got.error().Is(failed));
  // The other locations are still tried on each call.
  Put(OnPath());
  EXPECT_EQ(*internal::ResolveFFmpegWith("", Sources()), OnPath().string());
}

TEST(ResolveFFmpegTest, ConfiguredMissingPathFailsEvenWithFFmpegInstalled) {
  TempDir tmp;
  const fs::path fake = tmp.path() / platform::ExecutableName("ffmpeg");
  WriteFile(fake, "#!/bin/sh\n");
  fs::permissions(fake, fs::perms(0755));
  // Makes the fake program the one found by the real lookup, so the configured path below fails
  // although an unconfigured call succeeds.
  ScopedEnv path("PATH", tmp.str());
  EXPECT_EQ(*ResolveFFmpeg(""), fake.string());
  base::Result<std::string> got = ResolveFFmpeg("/nonexistent/ffmpeg");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "ffmpeg not found at configured path /nonexistent/ffmpeg");
}

}  // namespace
}  // namespace capture
