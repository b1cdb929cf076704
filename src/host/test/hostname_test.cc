#include "host/hostname.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(HostnameTest, FallsBackToMyPC) {
  EXPECT_EQ(HostnameOr(base::Result<std::string>("desk-01")), "desk-01");
  EXPECT_EQ(HostnameOr(base::Result<std::string>("")), "My-PC");
  EXPECT_EQ(HostnameOr(base::Result<std::string>(base::Error::New("no name"))), "My-PC");
  // This machine has a name.
  auto name = SystemHostname();
  ASSERT_TRUE(name.ok()) << name.error().Text();
  EXPECT_EQ(Hostname(), name->empty() ? "My-PC" : *name);
}

}  // namespace
}  // namespace host
