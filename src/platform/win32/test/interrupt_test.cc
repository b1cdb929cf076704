#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

bool WaitFor(const std::atomic<int>& n, int want) {
  for (int i = 0; i < 500 && n.load() < want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return n.load() >= want;
}

// Control events go to the processes of a console: the test program gets a console of its own
// (under ctest it has none, or shares one it must not disturb).
class Win32InterruptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FreeConsole();
    AllocConsole();
  }
};

TEST_F(Win32InterruptTest, CtrlCReachesTheCallbackOnItsThread) {
  std::atomic<int> calls{0};
  std::thread::id cb_thread;
  auto watcher = InterruptWatcher::Start([&] {
    cb_thread = std::this_thread::get_id();
    ++calls;
  });
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  ASSERT_TRUE(WaitFor(calls, 1));
  EXPECT_NE(cb_thread, std::this_thread::get_id());
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  ASSERT_TRUE(WaitFor(calls, 2));
  watcher.reset();
  EXPECT_EQ(calls.load(), 2);
}

// Windows raises Ctrl+Break for the console's process group 0 like Ctrl+C; Wine 8 refuses to
// (ERROR_INVALID_HANDLE), so there only the refusal can be seen.
TEST_F(Win32InterruptTest, CtrlBreakReachesTheCallbackOrWineRefusesToRaiseIt) {
  std::atomic<int> calls{0};
  auto watcher = InterruptWatcher::Start([&] { ++calls; });
  if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    EXPECT_TRUE(WaitFor(calls, 1));
  } else {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.load(), 0);
  }
}

TEST_F(Win32InterruptTest, StoppedWatcherNoLongerHandlesEvents) {
  std::atomic<int> calls{0};
  auto first = InterruptWatcher::Start([&] { ++calls; });
  first.reset();
  // A second watcher sees the event; the first one, gone, doesn't count it again.
  std::atomic<int> second_calls{0};
  auto second = InterruptWatcher::Start([&] { ++second_calls; });
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  ASSERT_TRUE(WaitFor(second_calls, 1));
  EXPECT_EQ(calls.load(), 0);
}

// The watcher's hidden window, which hears of the session's end; null until it exists.
HWND SessionWindow() {
  HWND found = nullptr;
  for (int i = 0; i < 500 && found == nullptr; ++i) {
    for (HWND w = FindWindowExW(nullptr, nullptr, L"CorvaneSessionWatcher", nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, L"CorvaneSessionWatcher", nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == GetCurrentProcessId()) found = w;
    }
    if (found == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return found;
}

TEST_F(Win32InterruptTest, EndOfTheSessionIsAnsweredOnceTheProgramHasStopped) {
  std::atomic<int> calls{0};
  auto watcher = InterruptWatcher::Start([&] { ++calls; });
  HWND w = SessionWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindowVisible(w));
  // Asked first: the session may end, and nothing stops yet.
  EXPECT_EQ(SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  // Called off: nothing either.
  SendMessageW(w, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  EXPECT_EQ(calls.load(), 0);

  // Ending: the system ends the process as soon as the window answers, so the answer waits
  // until the program has stopped, which it tells by destroying the watcher.
  std::atomic<bool> answered{false};
  std::thread session([&] {
    SendMessageW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    answered = true;
  });
  ASSERT_TRUE(WaitFor(calls, 1));
  // Proves the absence of an early answer: a sleep, shorter than the watcher's four seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(answered.load());
  watcher.reset();
  session.join();
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(IsWindow(w));
}

// What "taskkill" without /F sends to a program's windows.
TEST_F(Win32InterruptTest, CloseRequestReachesTheCallback) {
  std::atomic<int> calls{0};
  auto watcher = InterruptWatcher::Start([&] { ++calls; });
  HWND w = SessionWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(PostMessageW(w, WM_CLOSE, 0, 0));
  ASSERT_TRUE(WaitFor(calls, 1));
  EXPECT_TRUE(IsWindow(w)) << "the window stays until the watcher ends";
}

}  // namespace
}  // namespace platform
