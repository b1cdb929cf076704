#include "session/file_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/paths.h"

namespace session {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string given;
  std::string saved;
};

class SanitizeTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeTest, GivesOneSafeElement) {
  EXPECT_EQ(SanitizeFileName(GetParam().given), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeTest,
    ::testing::Values(
        NameCase{"report.pdf", "report.pdf"}, NameCase{"..\\..\\notes.txt", "notes.txt"},
        NameCase{"../../etc/passwd", "passwd"}, NameCase{"a/../../b", "b"},
        NameCase{"/etc/shadow", "shadow"}, NameCase{"C:\\Windows\\win.ini", "win.ini"},
        NameCase{"C:evil.exe", "evil.exe"}, NameCase{"\\\\server\\share\\x.doc", "x.doc"},
        NameCase{"dir/", "dir"}, NameCase{"..", "received-file"}, NameCase{".", "received-file"},
        NameCase{"", "received-file"}, NameCase{"   ", "received-file"},
        NameCase{"///", "received-file"}, NameCase{"C:", "received-file"},
        NameCase{"  spaced name.txt  ", "spaced name.txt"}, NameCase{"a<b>.txt", "a_b_.txt"},
        NameCase{"q\"*:?|.txt", "q_____.txt"}, NameCase{"tab\there\x01.txt", "tabhere.txt"},
        NameCase{std::string("nul\0byte.txt", 12), "nulbyte.txt"},
        // Control characters removed after the dot check must not leave "..", "." or nothing.
        NameCase{"..\x01", "received-file"}, NameCase{".\x1f", "received-file"},
        NameCase{"\x01\x02", "received-file"}, NameCase{" \x01 ", "received-file"},
        // Windows would drop trailing dots and spaces, or open a device.
        NameCase{"notes.txt.", "notes.txt"}, NameCase{"...", "received-file"},
        NameCase{"CON", "_CON"}, NameCase{"nul.txt", "_nul.txt"}, NameCase{"Com1.log", "_Com1.log"},
        NameCase{"LPT9", "_LPT9"}, NameCase{"CONSOLE.txt", "CONSOLE.txt"},
        NameCase{"COM10", "COM10"}, NameCase{"보고서 (최종).hwp", "보고서 (최종).hwp"},
        NameCase{"bad\xff\xfe.txt", "bad\xef\xbf\xbd\xef\xbf\xbd.txt"},
        // Invisible characters that change how a name reads: a right-to-left override shows
        // "invoice\u202Etxt.exe" as "invoiceexe.txt".
        NameCase{"invoice\u202Etxt.exe", "invoicetxt.exe"},
        NameCase{"a\u200Bb\u2066c\u2069\u200E.pdf", "abc.pdf"},
        NameCase{"\uFEFFreport\u00AD.pdf", "report.pdf"},
        NameCase{"del\x7f\u0085\u009b.txt", "del.txt"}, NameCase{"..\u200B", "received-file"},
        NameCase{"\u202E\u2028", "received-file"},
        NameCase{"tag\U000E0041\U000E0001.txt", "tag.txt"},
        // Visible text stays, variation selectors included.
        NameCase{"\u2764\uFE0F \uD55C\uAE00.txt", "\u2764\uFE0F \uD55C\uAE00.txt"}));

TEST(SanitizeFileName, CutsLongNamesKeepingTheExtension) {
  const std::string saved = SanitizeFileName(std::string(1000, 'a') + ".pdf");
  EXPECT_EQ(saved.size(), kMaxFileNameBytes);
  EXPECT_TRUE(saved.ends_with("a.pdf"));

  // Never in the middle of a character: 300 three-byte characters.
  std::string korean;
  for (int i = 0; i < 300; ++i) korean += "가";
  const std::string cut = SanitizeFileName(korean);
  EXPECT_LE(cut.size(), kMaxFileNameBytes);
  EXPECT_EQ(cut.size() % 3, 0u);
}

TEST(SplitExtension, FollowsTheLastDot) {
  const std::map<std::string, std::pair<std::string, std::string>> cases = {
      {"report.pdf", {"report", ".pdf"}},
      {"archive.tar.gz", {"archive.tar", ".gz"}},
      {"README", {"README", ""}},
      {".bashrc", {"", ".bashrc"}},
  };
  for (const auto& [name, want] : cases) {
    const StemExt got = SplitExtension(name);
    EXPECT_EQ(got.stem, want.first) << name;
    EXPECT_EQ(got.ext, want.second) << name;
  }
}

class UniqueDestPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane-names-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(UniqueDestPathTest, NumbersTakenNames) {
  EXPECT_EQ(UniqueDestPath(dir_.string(), "report.pdf"), Path("report.pdf"));
  Touch("report.pdf");
  Touch("report (1).pdf");
  EXPECT_EQ(UniqueDestPath(dir_.string(), "report.pdf"), Path("report (2).pdf"));
  Touch("README");
  EXPECT_EQ(UniqueDestPath(dir_.string(), "README"), Path("README (1)"));
  Touch(".bashrc");
  EXPECT_EQ(UniqueDestPath(dir_.string(), ".bashrc"), Path(" (1).bashrc"));
}

TEST_F(UniqueDestPathTest, CountsDanglingLinksAndFoldersAsTaken) {
#if !defined(_WIN32)  // symbolic links need a privilege on Windows
  fs::create_symlink(dir_ / "nowhere", dir_ / "link.txt");
  EXPECT_EQ(UniqueDestPath(dir_.string(), "link.txt"), Path("link (1).txt"));
#endif
  fs::create_directory(dir_ / "sub");
  EXPECT_EQ(UniqueDestPath(dir_.string(), "sub"), Path("sub (1)"));
}

TEST_F(UniqueDestPathTest, AfterNineHundredNinetyNineNeverReusesAName) {
  Touch("a.txt");
  for (int n = 1; n <= 999; ++n) Touch("a (" + std::to_string(n) + ").txt");
  const std::string got = UniqueDestPath(dir_.string(), "a.txt");
  EXPECT_THAT(got, ::testing::StartsWith(Path("a-")));
  EXPECT_THAT(got, ::testing::EndsWith(".txt"));
  EXPECT_FALSE(fs::exists(got));
}

#if defined(_WIN32)
TEST(DefaultDownloadDir, DownloadsOfTheUserProfile) {
  auto home = platform::UserHomeDir();
  ASSERT_TRUE(home.ok()) << home.error().Text();
  auto xdg = [](const char* name) {
    return std::string(name) == "XDG_DOWNLOAD_DIR" ? "/srv/dl" : "";
  };
  EXPECT_EQ(DefaultDownloadDir(xdg), (fs::path(*home) / "Downloads" / "corvane").string());
}
#else
TEST(DefaultDownloadDir, HomeDownloadsOrXdgFolder) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  auto no_env = [](const char*) { return std::string(); };
  EXPECT_EQ(DefaultDownloadDir(no_env), std::string(home) + "/Downloads/corvane");
  auto xdg = [](const char* name) {
    return std::string(name) == "XDG_DOWNLOAD_DIR" ? "/srv/dl" : "";
  };
  EXPECT_EQ(DefaultDownloadDir(xdg), "/srv/dl/corvane");
  // A relative folder would depend on the working directory: ignored.
  auto relative = [](const char* name) {
    return std::string(name) == "XDG_DOWNLOAD_DIR" ? "dl" : "";
  };
  EXPECT_EQ(DefaultDownloadDir(relative), std::string(home) + "/Downloads/corvane");
}
#endif

}  // namespace
}  // namespace session
