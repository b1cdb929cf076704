#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "platform/win32/test/test_support.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::test::ProgramDir;

std::string Child() { return ProgramDir() + "win32_test_child.exe"; }

std::unique_ptr<Process> StartChild(std::vector<std::string> args, Stdio in = Stdio::kDiscard,
                                    Stdio out = Stdio::kPipe, Stdio err = Stdio::kDiscard,
                                    std::vector<std::string> env = {}) {
  ProcessOptions o;
  o.program = Child();
  o.args = std::move(args);
  o.stdin_mode = in;
  o.stdout_mode = out;
  o.stderr_mode = err;
  o.env = std::move(env);
  auto p = Process::Start(o);
  EXPECT_TRUE(p.ok()) << p.error().Text();
  return p.ok() ? std::move(p).value() : nullptr;
}

// Reads the "sleep" child's first line, so that it is killed running: under Wine, killing one
// still starting up once left the test waiting for it past its time-out.
bool WaitUntilSleeping(Process& p) {
  std::string line;
  char c;
  while (line.size() < 16) {
    auto n = p.Stdout()->Read(&c, 1);
    if (!n.ok() || *n == 0) return false;
    if (c == '\n') return line == "sleeping";
    line += c;
  }
  return false;
}

std::string ReadOut(Process& p) { return base::ReadAll(*p.Stdout()).value_or("<read error>"); }

TEST(Win32ProcessTest, PipesCarryAllThreeStreams) {
  auto p = StartChild({"echo"}, Stdio::kPipe, Stdio::kPipe, Stdio::kPipe);
  ASSERT_NE(p, nullptr);
  std::string big(200000, 'x');  // more than a pipe buffer: the child drains it as it goes
  big += "end";
  std::thread writer([&] {
    EXPECT_FALSE(p->Stdin()->Write(big));
    p->CloseStdin();
  });
  const std::string out = ReadOut(*p);
  writer.join();
  EXPECT_EQ(out, big);
  EXPECT_EQ(base::ReadAll(*p->Stderr()).value_or(""), "done");
  const ExitStatus st = p->Wait();
  EXPECT_TRUE(st.success());
  EXPECT_GT(p->Pid(), 0);
}

TEST(Win32ProcessTest, StreamsNotAskedForAsPipesAreNull) {
  auto p = StartChild({"exit", "0"}, Stdio::kDiscard, Stdio::kDiscard, Stdio::kDiscard);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Stdin(), nullptr);
  EXPECT_EQ(p->Stdout(), nullptr);
  EXPECT_EQ(p->Stderr(), nullptr);
  EXPECT_TRUE(p->Wait().success());
}

TEST(Win32ProcessTest, ArgumentsArriveAsGivenAfterCommandLineSplitting) {
  const std::vector<std::string> args = {
      "plain",    "",       "two words",           "tab\there", "say \"hi\"",    "trailing\\",
      "back\\\\", "a\\\"b", "\\\\server\\share\\", "pipe:0",    "한국어 텍스트", "-loglevel",
      "\"",       "\\"};
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  auto q = StartChild(all);
  ASSERT_NE(q, nullptr);
  std::string expected;
  for (const std::string& a : args) expected += a + std::string(1, '\0');
  EXPECT_EQ(ReadOut(*q), expected);
}

TEST(Win32ProcessTest, ExtraEnvironmentAddsAndReplacesIgnoringCase) {
  win32::test::SavedEnv saved("CORVANE_TEST_VAR", "old");
  auto added = StartChild({"env", "CORVANE_OTHER_VAR"}, Stdio::kDiscard, Stdio::kPipe,
                          Stdio::kDiscard, {"CORVANE_OTHER_VAR=값"});
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(ReadOut(*added), "값");
  auto replaced = StartChild({"env", "CORVANE_TEST_VAR"}, Stdio::kDiscard, Stdio::kPipe,
                             Stdio::kDiscard, {"corvane_test_var=new"});
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(ReadOut(*replaced), "new");
  auto inherited = StartChild({"env", "CORVANE_TEST_VAR"});
  ASSERT_NE(inherited, nullptr);
  EXPECT_EQ(ReadOut(*inherited), "old");
}

TEST(Win32ProcessTest, ChildStartsWithItsWindowHiddenAndNoConsole) {
  auto p = StartChild({"window"});
  ASSERT_NE(p, nullptr);
  // STARTF_USESHOWWINDOW (1), SW_HIDE (0), no console window (CREATE_NO_WINDOW).
  EXPECT_EQ(ReadOut(*p), "1 0 0");
}

TEST(Win32ProcessTest, ExitCodeIsReported) {
  auto p = StartChild({"exit", "7"}, Stdio::kDiscard, Stdio::kDiscard);
  ASSERT_NE(p, nullptr);
  const ExitStatus st = p->Wait();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 7);
  EXPECT_FALSE(st.success());
}

TEST(Win32ProcessTest, KillEndsARunningChildAndWaitRepeats) {
  auto p = StartChild({"sleep", "60000"}, Stdio::kDiscard, Stdio::kPipe);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(WaitUntilSleeping(*p));
  ExitStatus from_thread;
  std::thread waiter([&] { from_thread = p->Wait(); });
  EXPECT_FALSE(p->Kill());
  waiter.join();
  EXPECT_FALSE(from_thread.exited);
  EXPECT_EQ(from_thread.signal, 9);
  char c;
  EXPECT_TRUE(p->Stdout()->Read(&c, 1).error().Is(base::kEndOfStream));
  const auto run = p->RunTime();
  EXPECT_FALSE(p->Kill());  // already ended: nothing to do, no error
  const ExitStatus again = p->Wait();
  EXPECT_EQ(again.exited, from_thread.exited);
  EXPECT_EQ(again.code, from_thread.code);
  EXPECT_EQ(p->RunTime(), run);  // frozen once waited for
}

TEST(Win32ProcessTest, KillAfterNaturalExitKeepsTheExitCode) {
  auto p = StartChild({"exit", "3"}, Stdio::kDiscard, Stdio::kDiscard);
  ASSERT_NE(p, nullptr);
  p->Wait();
  EXPECT_FALSE(p->Kill());
  EXPECT_EQ(p->Wait().code, 3);
  EXPECT_TRUE(p->Wait().exited);
}

TEST(Win32ProcessTest, MissingProgramIsAStartError) {
  ProcessOptions o;
  o.program = ProgramDir() + "no-such-program.exe";
  auto p = Process::Start(o);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Text().rfind("start " + o.program + ": ", 0), 0u) << p.error().Text();
}

TEST(Win32ProcessTest, ChildInheritsOnlyItsOwnStandardHandles) {
  // An inheritable handle of ours that the child must not receive.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
  auto p = StartChild({"sleep", "5000"}, Stdio::kDiscard, Stdio::kPipe);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(WaitUntilSleeping(*p));
  CloseHandle(w);
  // With every writer gone the pipe reports itself broken at once.
  DWORD avail = 0;
  EXPECT_FALSE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(r);
  EXPECT_FALSE(p->Kill());
}

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = win32::test::MakeTempDir();
    win32::test::WriteFile(dir_ + "\\tool.exe", "MZ");
    win32::test::WriteFile(dir_ + "\\script.cmd", "@echo off");
    win32::test::WriteFile(dir_ + "\\notes.txt", "x");
    CreateDirectoryW((win32::Widen(dir_) + L"\\folder.exe").c_str(), nullptr);
  }
  void TearDown() override { win32::test::RemoveTree(dir_); }
  std::string dir_;
};

TEST_F(LookPathTest, SearchesPathWithPathExt) {
  win32::test::SavedEnv path("PATH", ("C:\\nowhere;;\"" + dir_ + "\"").c_str());
  win32::test::SavedEnv pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  struct Case {
    std::string name;
    std::string found;  // empty: not found
  } cases[] = {
      {"tool", dir_ + "\\tool.exe"},
      {"tool.exe", dir_ + "\\tool.exe"},
      {"TOOL", dir_ + "\\TOOL.exe"},
      {"script", dir_ + "\\script.cmd"},
      {"notes.txt", ""},
      {"notes", ""},
      {"folder", ""},
      {"missing", ""},
  };
  for (const Case& c : cases) {
    auto r = LookPath(c.name);
    if (c.found.empty()) {
      ASSERT_FALSE(r.ok()) << c.name << " -> " << r.value();
      EXPECT_EQ(r.error().Text(), "exec: \"" + c.name + "\": executable file not found in %PATH%");
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
      EXPECT_EQ(*r, c.found);
    }
  }
}

TEST_F(LookPathTest, NameWithDirectoryIsCheckedAsGiven) {
  win32::test::SavedEnv path("PATH", "C:\\nowhere");
  EXPECT_EQ(LookPath(dir_ + "\\tool").value_or(""), dir_ + "\\tool.exe");
  EXPECT_EQ(LookPath(dir_ + "/tool.exe").value_or(""), dir_ + "/tool.exe");
  auto missing = LookPath(dir_ + "\\missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "exec: " + dir_ + "\\missing: executable file not found");
}

TEST_F(LookPathTest, CurrentFolderIsNotSearched) {
  win32::test::SavedEnv path("PATH", "C:\\nowhere");
  wchar_t old[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, old);
  ASSERT_TRUE(SetCurrentDirectoryW(win32::Widen(dir_).c_str()));
  EXPECT_FALSE(LookPath("tool").ok());
  SetCurrentDirectoryW(old);
}

}  // namespace
}  // namespace platform
