// corvane.exe, a GUI program, as a Windows user meets it: started from a command prompt it
// writes its usage and its records into that prompt's console, Korean text intact; started
// without any console it shows a fatal start-up error in a message box and keeps the records
// in its log file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/quote.h"
#include "config/client_config.h"
#include "platform/win32/cmdline.h"
#include "platform/win32/test/test_support.h"
#include "platform/win32/wide.h"

namespace app {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;
using ::testing::HasSubstr;
namespace test = platform::win32::test;

std::wstring WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return Widen(path);
}

// Starts corvane.exe with the arguments; with_std_handles false hands it none at all (as
// Explorer starts a GUI program), true leaves it what Windows gives a GUI program started from
// this console.
HANDLE StartCorvane(const std::vector<std::string>& args, bool with_std_handles) {
  const std::wstring program = WindowsPath(CORVANE_BIN);
  std::vector<std::wstring> wide_args;
  for (const std::string& a : args) wide_args.push_back(Widen(a));
  std::wstring line = platform::win32::CommandLine(program, wide_args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (!with_std_handles) {
    si.dwFlags = STARTF_USESTDHANDLES;  // all three null
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    return nullptr;
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

DWORD WaitExit(HANDLE process) {
  EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0) << "corvane.exe still runs";
  DWORD code = 259;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// A console of the test's own, wide enough that no record wraps.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    out_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(out_, INVALID_HANDLE_VALUE);
    SetConsoleScreenBufferSize(out_, COORD{400, 200});
    dir_ = test::MakeTempDir();
  }
  void TearDown() override {
    if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
    test::RemoveTree(dir_);
  }

  // The console's text, one line per row without the blanks at its end.
  std::string ConsoleText() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    EXPECT_TRUE(GetConsoleScreenBufferInfo(out_, &info));
    const int width = info.dwSize.X;
    std::string text;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
      std::wstring cells(width, L' ');
      DWORD n = 0;
      ReadConsoleOutputCharacterW(out_, cells.data(), width, COORD{0, row}, &n);
      cells.resize(n);
      while (!cells.empty() && cells.back() == L' ') cells.pop_back();
      text += Narrow(cells) + "\n";
    }
    return text;
  }

  HANDLE out_ = INVALID_HANDLE_VALUE;
  std::string dir_;
};

TEST_F(ConsoleTest, UsageAndRecordsReachTheConsoleOfThePrompt) {
  // A folder with a Korean name holding a configuration that is not JSON.
  const std::string folder = dir_ + "\\테스트 폴더";
  CreateDirectoryW(Widen(folder).c_str(), nullptr);
  const std::string bad_config = folder + "\\client.json";
  test::WriteFile(bad_config, "{not json");
  const std::string empty_config = dir_ + "\\empty.json";
  test::WriteFile(empty_config, "{}");

  struct Case {
    std::vector<std::string> args;
    DWORD code;
    std::string text;
  } cases[] = {
      // (The console shows the tab before each usage text as blanks.)
      {{"-help"}, 0, "run unattended host in the background without opening the GUI\n"},
      {{"/?"}, 0, "  -config string\n"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of "},
      {{"-config", bad_config}, 1, "ERROR load config path=" + base::Quote(bad_config)},
      {{"-host-only", "-config", empty_config},
       1,
       "ERROR no saved host credentials: run corvane once in GUI mode"},
  };
  for (const Case& c : cases) {
    const std::string label = c.args[0];
    // A clean screen for each run.
    DWORD written = 0;
    FillConsoleOutputCharacterW(out_, L' ', 400 * 200, COORD{0, 0}, &written);
    SetConsoleCursorPosition(out_, COORD{0, 0});
    HANDLE p = StartCorvane(c.args, /*with_std_handles=*/true);
    ASSERT_NE(p, nullptr) << label;
    EXPECT_EQ(WaitExit(p), c.code) << label;
    EXPECT_THAT(ConsoleText(), HasSubstr(c.text)) << label;
  }
}

// Ctrl+C in the prompt's console reaches the GUI program attached to it, as the stop signal of
// host-only mode. (The server is a port where nothing listens: the host keeps retrying.)
TEST_F(ConsoleTest, CtrlCInTheConsoleStopsHostOnlyMode) {
  // This program stays; the console's other process does not.
  ASSERT_TRUE(SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE));
  config::ClientConfig cfg;
  cfg.server_url = "http://127.0.0.1:9";
  cfg.device_id = "device-1";
  cfg.device_token = "device-token";
  const std::string path = dir_ + "\\host.json";
  ASSERT_FALSE(config::SaveClient(path, cfg));

  HANDLE p = StartCorvane({"-host-only", "-config", path}, /*with_std_handles=*/true);
  ASSERT_NE(p, nullptr);
  bool retrying = false;
  for (int i = 0; i < 600 && !retrying && WaitForSingleObject(p, 50) == WAIT_TIMEOUT; ++i) {
    retrying = ConsoleText().find("WARN host status") != std::string::npos;
  }
  ASSERT_TRUE(retrying) << ConsoleText();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  EXPECT_EQ(WaitExit(p), 0u) << ConsoleText();
}

// The texts of a top-level window of the process and of its children (a message box's text is
// a child control); empty when it has no window yet.
struct FoundWindow {
  DWORD pid;
  HWND hwnd = nullptr;
};

std::string WindowTexts(HWND hwnd) {
  std::string texts;
  EnumChildWindows(
      hwnd,
      [](HWND child, LPARAM lp) -> BOOL {
        wchar_t buf[4096];
        const int n = GetWindowTextW(child, buf, 4096);
        *reinterpret_cast<std::string*>(lp) += Narrow(std::wstring_view(buf, n)) + "\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

HWND FindDialogOf(DWORD pid) {
  FoundWindow found{pid};
  EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        auto* f = reinterpret_cast<FoundWindow*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t cls[64] = {};
        GetClassNameW(hwnd, cls, 64);
        if (owner == f->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
          f->hwnd = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.hwnd;
}

TEST(NoConsoleTest, FatalStartUpErrorShowsInAMessageBoxAndTheLogFile) {
  FreeConsole();  // nothing to attach to
  const std::string dir = test::MakeTempDir();
  const std::string cache = dir + "\\캐시";
  test::SavedEnv local_app_data("LOCALAPPDATA", cache.c_str());
  const std::string bad_config = dir + "\\설정 client.json";
  test::WriteFile(bad_config, "{not json");
  // A log file of earlier runs past its size limit: kept aside, and a new one begins.
  const std::string log_path = cache + "\\corvane\\corvane.log";
  std::filesystem::create_directories(std::filesystem::path(Widen(cache + "\\corvane")));
  const std::string earlier((1 << 20) + 1, 'x');
  test::WriteFile(log_path, earlier);

  HANDLE p = StartCorvane({"-config", bad_config}, /*with_std_handles=*/false);
  ASSERT_NE(p, nullptr);
  HWND box = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (box == nullptr && std::chrono::steady_clock::now() < deadline &&
         WaitForSingleObject(p, 50) == WAIT_TIMEOUT) {
    box = FindDialogOf(GetProcessId(p));
  }
  ASSERT_NE(box, nullptr) << "no message box";
  wchar_t title[64] = {};
  GetWindowTextW(box, title, 64);
  EXPECT_EQ(Narrow(title), "Corvane");
  const std::string texts = WindowTexts(box);
  EXPECT_THAT(texts, HasSubstr("ERROR load config path=" + base::Quote(bad_config)));
  EXPECT_THAT(texts, HasSubstr("Log: " + log_path));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(WaitExit(p), 1u);

  std::ifstream log(std::filesystem::path(Widen(log_path)), std::ios::binary);
  const std::string records((std::istreambuf_iterator<char>(log)),
                            std::istreambuf_iterator<char>());
  EXPECT_THAT(records, HasSubstr("ERROR load config path=" + base::Quote(bad_config)));
  EXPECT_LT(records.size(), 4096u) << "a new file";
  log.close();
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(Widen(log_path + ".old")), ec),
            earlier.size());
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace app
