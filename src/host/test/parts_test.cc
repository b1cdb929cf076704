#include "host/parts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace host {
namespace {

void SetLocalAddresses(const char* value) {  // nullptr: unset
#if defined(_WIN32)
  _putenv_s("CORVANE_ICE_LOCAL_ADDRESSES", value ? value : "");  // "" removes it
#else
  if (value) {
    setenv("CORVANE_ICE_LOCAL_ADDRESSES", value, 1);
  } else {
    unsetenv("CORVANE_ICE_LOCAL_ADDRESSES");
  }
#endif
}

TEST(LocalAddressesTest, ReadFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    std::vector<std::string> want;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"127.0.0.1", {"127.0.0.1"}},
      {" 127.0.0.1 , ::1,,10.0.0.2 ", {"127.0.0.1", "::1", "10.0.0.2"}},
  };
  for (const Case& c : cases) {
    SetLocalAddresses(c.value);
    EXPECT_EQ(LocalAddressesFromEnvironment(), c.want) << (c.value ? c.value : "(unset)");
  }
  SetLocalAddresses(nullptr);
}

}  // namespace
}  // namespace host
