#include "platform/linux/autostart_xdg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/autostart.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class AutoStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir_);
  }
  fs::path Entry() const { return dir_ / "config" / "autostart" / "corvane.desktop"; }
  std::string ReadEntry() const {
    std::ifstream in(Entry(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

TEST_F(AutoStartTest, EntryIsWrittenReplacedAndRemoved) {
  ASSERT_FALSE(SetAutoStart(true, "/opt/corvane/corvane"));
  EXPECT_EQ(ReadEntry(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Corvane\n"
            "Exec=\"/opt/corvane/corvane\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");

  ASSERT_FALSE(SetAutoStart(true, "/usr/bin/corvane"));
  EXPECT_NE(ReadEntry().find("\nExec=\"/usr/bin/corvane\"\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(Entry().parent_path()), {}), 1)
      << "one entry, no leftovers";

  ASSERT_FALSE(SetAutoStart(false, ""));
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_FALSE(SetAutoStart(false, "")) << "removing a missing entry succeeds";
}

TEST_F(AutoStartTest, HomeConfigFolderWithoutXdgVariable) {
  unsetenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  std::string saved = home ? home : "";
  setenv("HOME", dir_.c_str(), 1);
  auto path = AutoStartEntryPath();
  setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (dir_ / ".config/autostart/corvane.desktop").string());
}

TEST_F(AutoStartTest, BadPathsAreRefusedAndKeepTheEntry) {
  ASSERT_FALSE(SetAutoStart(true, "/opt/corvane/corvane"));
  std::string before = ReadEntry();
  for (const char* bad : {"corvane", "", "/opt/new\nline", "/opt/bad\xFF"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(SetAutoStart(true, bad));
  }
  EXPECT_EQ(ReadEntry(), before);
}

TEST(DesktopExecValue, QuotesAndEscapesThePath) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/corvane", R"("/usr/bin/corvane")"},
      {"/home/김/My Apps/corvane", R"("/home/김/My Apps/corvane")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$HOME`id`", R"("/a\\$HOME\\`id\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/x %f", R"("/100%%/x %%f")"},
      {"/semi;colon'quote", R"("/semi;colon'quote")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto exec = DesktopExecValue(c.path);
    ASSERT_TRUE(exec.ok()) << exec.error().Text();
    EXPECT_EQ(*exec, c.exec);
  }
  EXPECT_EQ(DesktopExecValue("relative/corvane").error().Text(),
            "autostart: program path \"relative/corvane\" is not absolute");
}

}  // namespace
}  // namespace platform
