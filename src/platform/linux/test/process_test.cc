/*
 * Starts real child processes, mostly sh, and checks their pipes, arguments, exit status and the
 * way they end. A test fills ProcessOptions, calls Start, uses the piped streams and then collects
 * the result with Wait. Streams that were not set to kPipe come back as null.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

std::string Sh() { return *LookPath("sh"); }

TEST(ProcessTest, PipesCarryStdinToStdoutAndStderr) {
  ProcessOptions o;
  o.program = Sh();
  o.args = {"-c", "cat; echo oops >&2"};
  o.stdin_mode = o.stdout_mode = o.stderr_mode = Stdio::kPipe;
  auto p = Process::Start(o);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  ASSERT_FALSE((*p)->Stdin()->Write("hello 한글\n"));
  (*p)->CloseStdin();
  // Standard input must be closed before this read: cat copies until end of input, so the read
  // would otherwise never finish.
  auto out = base::ReadAll(*(*p)->Stdout());
  auto err = base::ReadAll(*(*p)->Stderr());
  EXPECT_EQ(*out, "hello 한글\n");
  EXPECT_EQ(*err, "oops\n");
  ExitStatus st = (*p)->Wait();
  EXPECT_TRUE(st.success());
  EXPECT_EQ((*p)->Wait().code, 0) << "a second wait returns the same status";
}

TEST(ProcessTest, ArgumentsArePassedVerbatimWithoutAShell) {
  ProcessOptions o;
  o.program = Sh();
  // The "sh" after the script becomes $0, so "$@" starts at "a b". Each argument prints with a bar
  // after it, and the empty one leaves the second of the two final bars.
  o.args = {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "'q'", ""};
  o.stdout_mode = Stdio::kPipe;
  o.env = {"CORVANE_TEST_VAR=1"};
  auto p = Process::Start(o);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*base::ReadAll(*(*p)->Stdout()), "a b|$HOME|'q'||");
  EXPECT_EQ((*p)->Stdin(), nullptr);
  EXPECT_EQ((*p)->Stderr(), nullptr);
}

TEST(ProcessTest, KillFromAnotherThreadEndsABlockedReader) {
  ProcessOptions o;
  o.program = Sh();
  // With exec, sleep takes the shell's place, so the kill hits the process holding the pipe. A
  // separate sleep child could keep the pipe open after the shell died.
  o.args = {"-c", "exec sleep 30"};
  o.stdout_mode = Stdio::kPipe;
  auto p = Process::Start(o);
  ASSERT_TRUE(p.ok());
  std::thread killer([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE((*p)->Kill());
  });
  char buf[16];
  auto n = (*p)->Stdout()->Read(buf, sizeof buf);
  killer.join();
  EXPECT_TRUE(n.error().Is(base::kEndOfStream));
  ExitStatus st = (*p)->Wait();
  EXPECT_FALSE(st.exited);
  EXPECT_EQ(st.signal, 9);
  EXPECT_GE((*p)->RunTime(), 100ms);
  // Far below the 30 s sleep, so the kill ended the child.
  EXPECT_LT((*p)->RunTime(), 10s);
  EXPECT_FALSE((*p)->Kill()) << "killing a reaped child is a no-op";
}

TEST(ProcessTest, ExitCodeAndMissingProgram) {
  ProcessOptions o;
  o.program = Sh();
  o.args = {"-c", "exit 3"};
  auto p = Process::Start(o);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ((*p)->Wait().code, 3);
  // A program that cannot be run fails in Start, not through an exit code.
  o.program = "/nonexistent/ffmpeg";
  auto missing = Process::Start(o);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Text().find("/nonexistent/ffmpeg"), std::string::npos);
}

TEST(LookPathTest, FindsOnPathAndRejectsMissing) {
  auto sh = LookPath("sh");
  ASSERT_TRUE(sh.ok());
  EXPECT_EQ((*sh)[0], '/');
  EXPECT_FALSE(LookPath("corvane-no-such-program").ok());
  EXPECT_TRUE(LookPath(*sh).ok());
}

}  // namespace
}  // namespace platform
