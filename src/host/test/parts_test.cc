#include "host/parts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace host {
namespace {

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
    if (c.value) {
      setenv("CORVANE_ICE_LOCAL_ADDRESSES", c.value, 1);
    } else {
      unsetenv("CORVANE_ICE_LOCAL_ADDRESSES");
    }
    EXPECT_EQ(localAddressesFromEnvironment(), c.want) << (c.value ? c.value : "(unset)");
  }
  unsetenv("CORVANE_ICE_LOCAL_ADDRESSES");
}

}  // namespace
}  // namespace host
