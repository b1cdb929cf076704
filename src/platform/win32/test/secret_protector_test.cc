#include "platform/secret_protector.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/syserror.h"
#include "platform/win32/test/test_support.h"

namespace platform {
namespace {

TEST(Win32SecretProtectorTest, RoundTripsAnyBytes) {
  const std::string cases[] = {"session-token-0123456789", "세션 토큰", std::string("a\0b\xFF", 4),
                               std::string(5000, 'x')};
  for (const std::string& clear : cases) {
    auto blob = ProtectSecret(clear);
    ASSERT_TRUE(blob.ok()) << blob.error().Text();
    EXPECT_EQ(blob->find(clear), std::string::npos) << "clear text inside the blob";
    auto back = UnprotectSecret(*blob);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_EQ(*back, clear);
  }
}

TEST(Win32SecretProtectorTest, TwoProtectionsOfOneTokenDiffer) {
  auto a = ProtectSecret("token");
  auto b = ProtectSecret("token");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
}

// Windows seals every field of its blob. Wine's blob (laid out differently, and not readable by
// Windows) leaves some header bytes outside the seal: altering one of those still unprotects,
// to the very same token. So: an altered blob is refused with the system error, or, on Wine
// only, gives back exactly the original token, never other data; and altering the sealed tail
// (cipher text and signature) is refused everywhere.
TEST(Win32SecretProtectorTest, AlteredBlobIsRefusedOrOnWineYieldsTheSameToken) {
  const std::string token = "device-token";
  auto blob = ProtectSecret(token);
  ASSERT_TRUE(blob.ok());
  const bool wine = win32::test::RunningUnderWine();
  for (size_t pos = 0; pos < blob->size(); ++pos) {
    std::string bad = *blob;
    bad[pos] = static_cast<char>(bad[pos] ^ 0x20);
    auto r = UnprotectSecret(bad);
    const bool in_tail = pos + 48 >= blob->size();
    if (r.ok()) {
      EXPECT_TRUE(wine && !in_tail) << "byte " << pos << " of " << blob->size() << " accepted";
      EXPECT_EQ(*r, token) << "byte " << pos;
    } else {
      EXPECT_NE(r.error().As<win32::SystemErrorDetail>(), nullptr);
      EXPECT_FALSE(r.error().Text().empty());
    }
  }
}

TEST(Win32SecretProtectorTest, CutOrForeignBlobIsRefused) {
  auto blob = ProtectSecret("device-token");
  ASSERT_TRUE(blob.ok());
  EXPECT_FALSE(UnprotectSecret(blob->substr(0, blob->size() - 1)).ok());
  EXPECT_FALSE(UnprotectSecret(blob->substr(0, 20)).ok());
  EXPECT_FALSE(UnprotectSecret("not a dpapi blob at all").ok());
  EXPECT_FALSE(UnprotectSecret("").ok());
}

}  // namespace
}  // namespace platform
