// Runs in a program built with a small embedded payload (a gzip-compressed shell script), with
// no FFmpeg on PATH and the cache folder in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/io.h"
#include "capture/embedded_ffmpeg.h"
#include "capture/ffmpeg_location.h"
#include "capture/test/test_util.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace capture {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedPayloadTest, CarriedCopyIsUnpackedOnceAndRuns) {
  const std::string_view payload = EmbeddedPayload();
  ASSERT_GT(payload.size(), 18u);
  EXPECT_EQ(payload.substr(0, 2), "\x1f\x8b");

  testing::TempDir cache;
#if defined(_WIN32)
  testing::ScopedEnv cache_env("LocalAppData", cache.str());
#else
  testing::ScopedEnv cache_env("XDG_CACHE_HOME", cache.str());
#endif
  testing::ScopedEnv path_env("PATH", (cache.path() / "empty").string());
  const fs::path dir = cache.path() / "corvane" / "bin";

  base::Result<std::string> path = ResolveFFmpeg("");
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_EQ(fs::path(*path).parent_path(), dir);
  EXPECT_TRUE(testing::IsUnpackedName(*path)) << *path;
  EXPECT_EQ(fs::path(*path).filename().string(),
            platform::ExecutableName(fs::path(*path).stem().string()));

#if defined(_WIN32)
  // The stand-in is a shell script: check what was unpacked rather than start it.
  EXPECT_EQ(testing::ReadFile(*path).substr(0, 9), "#!/bin/sh");
#else
  platform::ProcessOptions o;
  o.program = *path;
  o.args = {"-version"};
  o.stdout_mode = platform::Stdio::kPipe;
  auto child = platform::Process::Start(o);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  EXPECT_EQ(*base::ReadAll(*(*child)->Stdout()), "embedded stand-in -version\n");
  EXPECT_TRUE((*child)->Wait().success());
#endif

  // Later calls take the recorded result, even after the file has gone.
  fs::remove(*path);
  EXPECT_EQ(*ResolveFFmpeg(""), *path);
}

}  // namespace
}  // namespace capture
