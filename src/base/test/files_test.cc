#include "base/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace base {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-files-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static unsigned ModeOf(const fs::path& p) {
    return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all);
  }
  static std::string Content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

TEST_F(FilesTest, Utf8PathsRoundTrip) {
  const std::string name = "받은 파일 \xF0\x9F\x98\x80.txt";
  EXPECT_EQ(Utf8FromPath(PathFromUtf8(name)), name);
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("a/b") / PathFromUtf8(name)), "a/b/" + name);
}

TEST_F(FilesTest, FoldersGetTheirAccessAndFailuresNameThePath) {
  const std::string leaf = (dir_ / "a" / "b" / "c").string();
  ASSERT_FALSE(CreateFolders(leaf, Access::kPrivate));
  EXPECT_EQ(ModeOf(dir_ / "a"), 0755u);
  EXPECT_EQ(ModeOf(dir_ / "a" / "b"), 0755u);
  EXPECT_EQ(ModeOf(leaf), 0700u);
  EXPECT_FALSE(CreateFolders(leaf, Access::kShared));  // exists: left as it is
  EXPECT_EQ(ModeOf(leaf), 0700u);

  ASSERT_FALSE(CreateFolders((dir_ / "p" / "q").string(), Access::kPrivate, Access::kPrivate));
  EXPECT_EQ(ModeOf(dir_ / "p"), 0700u);

  std::ofstream(dir_ / "file") << "x";
  const Error under_file = CreateFolders((dir_ / "file" / "sub").string(), Access::kShared);
  ASSERT_TRUE(under_file);
  EXPECT_EQ(under_file.Message(), "mkdir " + (dir_ / "file" / "sub").string());
  EXPECT_FALSE(RootCause(under_file).Text().empty());
  EXPECT_FALSE(RootCause(under_file).Cause());
  EXPECT_TRUE(CreateFolders((dir_ / "file").string(), Access::kShared));
}

TEST_F(FilesTest, TempFilesAreNewPrivateWhenAskedAndNamedFromThePattern) {
  Result<TempFile> shared = CreateTempFile(dir_.string(), "ffmpeg-", ".tmp", Access::kShared);
  ASSERT_TRUE(shared.ok()) << shared.error().Text();
  Result<TempFile> priv = CreateTempFile(dir_.string(), ".recv-", "", Access::kPrivate);
  ASSERT_TRUE(priv.ok()) << priv.error().Text();
  std::fclose(shared->file);
  std::fclose(priv->file);
  const std::string shared_name = PathFromUtf8(shared->path).filename().string();
  EXPECT_TRUE(shared_name.starts_with("ffmpeg-") && shared_name.ends_with(".tmp")) << shared_name;
  EXPECT_EQ(shared_name.size(), 7u + 16u + 4u);
  EXPECT_EQ(ModeOf(priv->path), 0600u);
  EXPECT_NE(shared->path, priv->path);

  const Result<TempFile> missing =
      CreateTempFile((dir_ / "none").string(), "x-", "", Access::kShared);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Message().starts_with("open " + (dir_ / "none").string() + "/x-"));
}

TEST_F(FilesTest, ReplaceWritesWholeFilesAndLeavesNoTemporaries) {
  const fs::path path = dir_ / "config.json";
  ASSERT_FALSE(ReplaceFile(path.string(), "first", Access::kPrivate));
  EXPECT_EQ(Content(path), "first");
  EXPECT_EQ(ModeOf(path), 0600u);
  ASSERT_FALSE(ReplaceFile(path.string(), std::string(100000, 'z'), Access::kPrivate));
  EXPECT_EQ(Content(path), std::string(100000, 'z'));
  EXPECT_EQ(Entries(), 1u);

  // A folder in the file's place: the write fails and nothing is left behind.
  fs::create_directories(dir_ / "busy" / "inside");
  const Error err = ReplaceFile((dir_ / "busy").string(), "x", Access::kShared);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write " + (dir_ / "busy").string());
  EXPECT_EQ(Entries(), 2u);
}

}  // namespace
}  // namespace base
