#include "accounts.h"

#include <gtest/gtest.h>

#include "api_error.h"
#include "base/crypto.h"
#include "secrets.h"

namespace server {
namespace {

std::string CodeOf(const base::Error& err) {
  const auto* e = err.As<ApiError>();
  return e ? e->code + "/" + e->field : (err ? "other" : "");
}

TEST(Validation, UsernameAndPasswordRules) {
  struct Case {
    std::string username, password, want;
  };
  const Case cases[] = {
      {"abc", "12345678", ""},
      {"a.b-c_9", std::string(72, 'x'), ""},
      {std::string(32, 'z'), "비밀번호비밀번호", ""},  // 8 characters, 24 bytes
      {"ab", "12345678", "validation/username"},
      {std::string(33, 'z'), "12345678", "validation/username"},
      {"Abc", "12345678", "validation/username"},
      {"ab c", "12345678", "validation/username"},
      {"abc/", "12345678", "validation/username"},
      {"abc", "1234567", "validation/password"},
      {"abc", std::string(73, 'x'), "validation/password"},
      {"abc", std::string(25, 'x') + "가나다라마바사아자차카타파하가나", "validation/password"},
  };
  for (const auto& c : cases) {
    base::Error err = ValidateUsername(c.username);
    if (!err) err = ValidatePassword(c.password);
    EXPECT_EQ(CodeOf(err), c.want) << c.username << " / " << c.password;
  }
}

TEST(Secrets, PasswordHashIsSaltedAndVerifies) {
  auto a = HashPassword("correct horse", 1000);
  auto b = HashPassword("correct horse", 1000);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_TRUE(VerifyPassword("correct horse", *a));
  EXPECT_FALSE(VerifyPassword("correct horsE", *a));
  for (const char* bad : {"", "pbkdf2-sha256$x$AAAA$AAAA", "md5$1$a$b", "pbkdf2-sha256$1000$$"}) {
    EXPECT_FALSE(VerifyPassword("", bad)) << bad;
  }
  EXPECT_GE(kPasswordIterations, 100000);
}

TEST(Secrets, TurnCredentialFollowsRestScheme) {
  // HMAC-SHA1("secret", "1700000000:user1"), computed independently with openssl dgst.
  TurnCredential c = IssueTurnCredential("secret", "user1", 1700000000);
  EXPECT_EQ(c.username, "1700000000:user1");
  EXPECT_EQ(c.credential, "gkgA4ano0Zn9R9Tq0ApCVdpOn/U=");
}

TEST(RateLimiterTest, BlocksAfterLimitUntilWindowPasses) {
  RateLimiter rl(3, 10 * kSecond);
  int64_t t = 1000 * kSecond;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(rl.Blocked("k", t));
    rl.Fail("k", t + i * kSecond);
  }
  EXPECT_TRUE(rl.Blocked("k", t + 3 * kSecond));
  EXPECT_FALSE(rl.Blocked("other", t));
  // The first failure leaves the window at t + 10 s.
  EXPECT_FALSE(rl.Blocked("k", t + 10 * kSecond));
  rl.Fail("k", t + 10 * kSecond);
  EXPECT_TRUE(rl.Blocked("k", t + 10 * kSecond));
  rl.Reset("k");
  EXPECT_FALSE(rl.Blocked("k", t + 10 * kSecond));
}

// Guesses against one account from ever new addresses are slowed more and more, never locked
// out: the owner's attempt waits at most the capped interval after the latest guess. The
// per-address limit still holds.
TEST(LoginLimiterTest, AccountGuessesGetGrowingDelaysNotALockOut) {
  LoginLimiter limiter(LoginLimits{.window = 15 * kMinute,
                                   .per_address_account = 5,
                                   .per_address = 20,
                                   .address_interval = 5 * kSecond,
                                   .per_account = 4,
                                   .account_interval = 2 * kSecond,
                                   .account_interval_max = 16 * kSecond});
  int64_t t = 1000 * kSecond;
  LoginLimiter::Attempt a;
  int address = 0;
  auto guess = [&] { return limiter.Begin("10.0.0." + std::to_string(address++), "u1", t, &a); };
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(guess()) << i;
  // Past the threshold: 2 s after the latest, then 4, 8, 16, 16.
  for (int64_t want : {2, 4, 8, 16, 16}) {
    std::optional<int64_t> wait = guess();
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, want * kSecond);
    t += *wait;
    ASSERT_FALSE(guess()) << "allowed once the wait is over";
  }
  // The owner, from an address of its own, waits no longer than the cap.
  std::optional<int64_t> owner = limiter.Begin("192.0.2.7", "u1", t, &a);
  ASSERT_TRUE(owner);
  EXPECT_LE(*owner, 16 * kSecond);
  t += *owner;
  EXPECT_FALSE(limiter.Begin("192.0.2.7", "u1", t, &a));

  // One address guessing many names is still held to its limit.
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(limiter.Begin("198.51.100.1", "", t, &a)) << i;
  EXPECT_TRUE(limiter.Begin("198.51.100.1", "", t, &a));
}

}  // namespace
}  // namespace server
