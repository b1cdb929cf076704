#include "platform/program.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "base/io.h"
#include "platform/process.h"
#include "platform/win32/test/test_support.h"

namespace platform {
namespace {

// The environment through the wide interface: text outside the ANSI code page arrives whole.
TEST(ProgramEnvironmentTest, ReadsVariablesAsUtf8) {
  {
    win32::test::SavedEnv korean("CORVANE_TEST_VALUE", "비밀번호 🔑 ok");
    EXPECT_EQ(LookupEnv("CORVANE_TEST_VALUE"), "비밀번호 🔑 ok");
    EXPECT_EQ(Getenv("CORVANE_TEST_VALUE"), "비밀번호 🔑 ok");
  }
  {
    // Longer than the first buffer the lookup tries.
    const std::string long_value(5000, 'x');
    win32::test::SavedEnv long_one("CORVANE_TEST_VALUE", long_value.c_str());
    EXPECT_EQ(LookupEnv("CORVANE_TEST_VALUE"), long_value);
  }
  {
    win32::test::SavedEnv empty("CORVANE_TEST_VALUE", "");
    EXPECT_EQ(LookupEnv("CORVANE_TEST_VALUE"), "");
  }
  win32::test::SavedEnv unset("CORVANE_TEST_VALUE", nullptr);
  EXPECT_EQ(LookupEnv("CORVANE_TEST_VALUE"), std::nullopt);
  EXPECT_EQ(Getenv("CORVANE_TEST_VALUE"), "");
  EXPECT_EQ(LookupEnv(std::string("A\0B", 3)), std::nullopt);
}

// The arguments through the wide command line, in a program whose ANSI code page (that of its
// C runtime's argv) holds no Korean.
TEST(ProgramArgumentsTest, ComeFromTheWideCommandLine) {
  ProcessOptions o;
  o.program = win32::test::ProgramDir() + "win32_test_child.exe";
  o.args = {"program-args", "김철수의 PC", "", "a \"b\" c", "🔑"};
  o.stdout_mode = Stdio::kPipe;
  auto p = Process::Start(o);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  const std::string out = base::ReadAll(*(*p)->Stdout()).value_or("");
  EXPECT_TRUE((*p)->Wait().success());
  std::string expected;
  for (size_t i = 1; i < o.args.size(); ++i) expected += o.args[i] + std::string(1, '\0');
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace platform
