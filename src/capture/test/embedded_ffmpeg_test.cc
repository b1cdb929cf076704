#include "capture/embedded_ffmpeg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/log.h"
#include "capture/ffmpeg_location.h"
#include "capture/gzip_reader.h"
#include "capture/test/test_util.h"
#include "platform/paths.h"
#include "tests/support/log_capture.h"

namespace capture {
namespace {

namespace fs = std::filesystem;
using testing::FilesIn;
using testing::Gzip;
using ::testing::IsEmpty;
using testing::ProgramLikeBytes;
using testing::ReadFile;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WriteFile;

std::string TargetName(std::string_view payload) {
  const base::Sha256Digest d = base::Sha256(payload);
  return platform::ExecutableName(
      "ffmpeg-" + base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 6)));
}

using test_support::LogCapture;

class ExtractTest : public ::testing::Test {
 protected:
  ExtractTest() : program_(ProgramLikeBytes(300000)), payload_(Gzip(program_)) {}
  std::string Dir() const { return (tmp_.path() / "cache" / "corvane" / "bin").string(); }
  fs::path Target() const { return fs::path(Dir()) / TargetName(payload_); }

  TempDir tmp_;
  std::string program_;
  std::string payload_;
};

TEST_F(ExtractTest, UnpacksIntoAFileNamedAfterThePayload) {
  base::Result<std::string> got = ExtractGzipBinary(payload_, Dir());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, Target().string());
  EXPECT_TRUE(testing::IsUnpackedName(*got)) << *got;
  EXPECT_EQ(ReadFile(*got), program_);
  EXPECT_THAT(FilesIn(Dir()), ::testing::ElementsAre(TargetName(payload_)));
#if !defined(_WIN32)
  EXPECT_EQ(fs::status(*got).permissions() & fs::perms::all, fs::perms(0755));
#endif
}

TEST_F(ExtractTest, ExistingTargetIsUsedUnlessEmpty) {
  WriteFile(Target(), "");
  ASSERT_TRUE(ExtractGzipBinary(payload_, Dir()).ok());
  EXPECT_EQ(ReadFile(Target()), program_) << "a zero-length leftover is replaced";

  WriteFile(Target(), "older copy");
  // The file is not read: even a payload that would fail to unpack finds it.
  std::string damaged = payload_;
  damaged[damaged.size() / 2] ^= 0x55;
  fs::path other = fs::path(Dir()) / TargetName(damaged);
  WriteFile(other, "older copy");
  base::Result<std::string> got = ExtractGzipBinary(damaged, Dir());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, other.string());
  EXPECT_EQ(ReadFile(other), "older copy");
}

TEST_F(ExtractTest, FailuresNameTheStepAndLeaveNoTemporaryFile) {
  std::string flipped = payload_;
  flipped[flipped.size() / 2] ^= 0x01;
  std::string bad_magic = payload_;
  bad_magic[0] = 'x';
  struct Case {
    const char* name;
    std::string payload;
    std::string prefix;
  };
  const Case cases[] = {
      {"empty", "", "embedded ffmpeg payload is empty"},
      {"not gzip", bad_magic, "open embedded ffmpeg gzip: gzip: invalid header"},
      {"damaged body", flipped, "extract embedded ffmpeg: gzip: "},
      {"truncated", payload_.substr(0, payload_.size() - 100),
       "extract embedded ffmpeg: unexpected EOF"},
      {"trailing garbage", payload_ + "garbage!!!!!",
       "extract embedded ffmpeg: gzip: invalid header"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = ExtractGzipBinary(c.payload, Dir());
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error().Text(), StartsWith(c.prefix)) << c.name;
    EXPECT_THAT(FilesIn(Dir()), IsEmpty()) << c.name;
  }
}

TEST_F(ExtractTest, CacheFolderThatCannotBeMadeIsReported) {
  WriteFile(tmp_.path() / "cache", "a file in the way");
  base::Result<std::string> got = ExtractGzipBinary(payload_, Dir());
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().Text(), StartsWith("create ffmpeg cache dir: "));
}

TEST_F(ExtractTest, ConcatenatedMembersAreOneProgram) {
  const std::string payload = Gzip("first half|") + Gzip("second half");
  base::Result<std::string> got = ExtractGzipBinary(payload, Dir());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(ReadFile(*got), "first half|second half");
}

std::string g_race_target;  // what the losing rename finds in place

base::Error LoseRaceWithContent(const std::string&, const std::string& to) {
  WriteFile(to, g_race_target);
  return base::Error::New("rename: access denied");
}

TEST_F(ExtractTest, RenameLostToAnotherProcess) {
  g_race_target = "installed by another process";
  base::Result<std::string> got =
      internal::ExtractGzipBinaryWith(payload_, Dir(), LoseRaceWithContent);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(ReadFile(*got), g_race_target);
  EXPECT_THAT(FilesIn(Dir()), ::testing::ElementsAre(TargetName(payload_)));

  // The same failure with nothing (or an empty file) in place is an install error.
  fs::remove(Target());
  g_race_target = "";
  got = internal::ExtractGzipBinaryWith(payload_, Dir(), LoseRaceWithContent);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "install embedded ffmpeg: rename: access denied");
  EXPECT_THAT(FilesIn(Dir()), ::testing::ElementsAre(TargetName(payload_)));
  EXPECT_EQ(fs::file_size(Target()), 0u);
}

TEST_F(ExtractTest, FailureIsRememberedForTheProcess) {
  LogCapture logs;
  std::string damaged = payload_;
  damaged[damaged.size() / 2] ^= 0x01;
  base::OnceResult<EmbeddedResult> once;
  internal::LocationSources sources = internal::DefaultLocationSources();
  sources.look_path = [](const std::string&) -> base::Result<std::string> {
    return base::Error::New("not on path");
  };
  sources.executable_path = []() -> base::Result<std::string> { return base::Error::New("none"); };
  sources.embedded = [&] { return internal::ResolveEmbeddedFFmpegWith(once, damaged, Dir()); };

  base::Result<std::string> first = internal::ResolveFFmpegWith("", sources);
  ASSERT_FALSE(first.ok());
  EXPECT_THAT(first.error().Text(), StartsWith("extract embedded ffmpeg: "));
  // Repairing the payload changes nothing within the process.
  sources.embedded = [&] { return internal::ResolveEmbeddedFFmpegWith(once, payload_, Dir()); };
  base::Result<std::string> second = internal::ResolveFFmpegWith("", sources);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().Is(first.error()));
  EXPECT_EQ(logs.Count("failed to extract embedded ffmpeg"), 1);
  EXPECT_THAT(FilesIn(Dir()), IsEmpty());
}

TEST_F(ExtractTest, ConcurrentCallersShareOneUnpacking) {
  LogCapture logs;
  base::OnceResult<EmbeddedResult> once;
  std::vector<std::string> paths(8);
  std::vector<std::thread> threads;
  for (std::string& p : paths) {
    threads.emplace_back(
        [&] { p = internal::ResolveEmbeddedFFmpegWith(once, payload_, Dir()).path; });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& p : paths) EXPECT_EQ(p, Target().string());
  EXPECT_EQ(logs.Count("using embedded ffmpeg"), 1);
  EXPECT_EQ(logs.Count("path=" + Target().string()), 1);
}

TEST(CacheDirTest, FallsBackToTheTemporaryFolder) {
  auto under = [](const char* base) { return (fs::path(base) / "corvane" / "bin").string(); };
  EXPECT_EQ(internal::FFmpegCacheDir(std::string("/home/u/.cache"), "/tmp"),
            under("/home/u/.cache"));
  EXPECT_EQ(internal::FFmpegCacheDir(base::Error::New("no $HOME"), "/tmp"), under("/tmp"));
  EXPECT_EQ(internal::FFmpegCacheDir(std::string(""), "/tmp"), under("/tmp"));
}

TEST(GzipReaderTest, ReadsInSmallPieces) {
  const std::string data = ProgramLikeBytes(100000);
  const std::string compressed = Gzip(data);
  auto gz = GzipReader::Open(compressed);
  ASSERT_TRUE(gz.ok());
  std::string out;
  char buf[333];
  for (;;) {
    base::Result<size_t> n = (*gz)->Read(buf, sizeof buf);
    if (!n.ok()) {
      EXPECT_TRUE(n.error().Is(base::kEndOfStream)) << n.error().Text();
      break;
    }
    out.append(buf, *n);
  }
  EXPECT_EQ(out, data);
  EXPECT_FALSE((*gz)->Close());
}

}  // namespace
}  // namespace capture
