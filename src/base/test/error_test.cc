#include "base/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "base/result.h"

namespace base {
namespace {

constexpr Sentinel kRejected{"credentials rejected"};
constexpr Sentinel kRevoked{"credentials revoked"};

struct StatusDetail : ErrorDetail {
  explicit StatusDetail(int s) : status(s) {}
  std::string Message() const override { return "HTTP " + std::to_string(status); }
  int status;
};

TEST(ErrorTest, EmptyErrorIsNoFailure) {
  Error err;
  EXPECT_FALSE(err);
  EXPECT_EQ(err.Text(), "");
  EXPECT_TRUE(err.Is(Error()));
  EXPECT_FALSE(Error(kRejected).Is(Error()));
}

TEST(ErrorTest, WrapReadsStepColonCause) {
  Error root = Error::New("connection refused");
  Error err = Error::Wrap("dial", Error::Wrap("connect signaling", root));
  EXPECT_EQ(err.Text(), "dial: connect signaling: connection refused");
  EXPECT_EQ(err.Message(), "dial");
  EXPECT_EQ(err.Cause().Text(), "connect signaling: connection refused");
  EXPECT_EQ(Error::Wrap("only step", Error()).Text(), "only step");
}

TEST(ErrorTest, SentinelFoundThroughWrappingByIdentity) {
  Error err = Error::Wrap("host service", Error::Wrap("read", kRejected));
  EXPECT_EQ(err.Text(), "host service: read: credentials rejected");
  EXPECT_TRUE(err.Is(kRejected));
  EXPECT_FALSE(err.Is(kRevoked));
  // Same text, different identity: not the sentinel.
  EXPECT_FALSE(Error::New("credentials rejected").Is(kRejected));
  EXPECT_FALSE(Error::Wrap("x", Error::New("y")).Is(kRejected));
  // Every error made from the sentinel is it, whichever copy is compared.
  const Error once = kRejected;
  EXPECT_TRUE(Error::Wrap("again", kRejected).Is(once));
  EXPECT_FALSE(Error::Wrap("again", kRevoked).Is(once));
  // A Result holds it as its error.
  Result<int> r = kRejected;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(kRejected));
  EXPECT_EQ(r.error().Message(), "credentials rejected");
}

TEST(ErrorTest, AnErrorHandedOutAgainIsFoundByIdentity) {
  const Error first = Error::New("broken pipe");
  EXPECT_TRUE(Error::Wrap("write", first).Is(first));
  EXPECT_FALSE(Error::Wrap("write", Error::New("broken pipe")).Is(first));
  EXPECT_FALSE(Error().Is(first));
}

TEST(ErrorTest, AnnotatedErrorReadsCauseThenNote) {
  Error err = Error::Wrap("connection", Error::Annotate(kRejected, "token revoked"));
  EXPECT_EQ(err.Text(), "connection: credentials rejected: token revoked");
  EXPECT_TRUE(err.Is(kRejected));
  EXPECT_EQ(err.Cause().Cause().Text(), "credentials rejected");
  EXPECT_EQ(Error::Annotate(Error(), "only note").Text(), "only note");
}

TEST(ErrorTest, TypedDetailFoundThroughWrapping) {
  Error api = Error::Make<StatusDetail>(502);
  Error err = Error::Wrap("list devices", api);
  ASSERT_NE(err.As<StatusDetail>(), nullptr);
  EXPECT_EQ(err.As<StatusDetail>()->status, 502);
  EXPECT_EQ(err.Text(), "list devices: HTTP 502");
  EXPECT_EQ(Error::New("plain").As<StatusDetail>(), nullptr);
  // A detail can wrap a cause too.
  Error with_cause = Error::FromDetail(std::make_shared<StatusDetail>(500), kEndOfStream);
  EXPECT_EQ(with_cause.Text(), "HTTP 500: EOF");
  EXPECT_TRUE(with_cause.Is(kEndOfStream));
}

TEST(ResultTest, HoldsValueOrErrorOrBoth) {
  Result<int> v = 7;
  EXPECT_TRUE(v.ok());
  EXPECT_EQ(*v, 7);
  Result<int> e = Error::New("bad");
  EXPECT_FALSE(e.ok());
  EXPECT_FALSE(e.has_value());
  EXPECT_EQ(e.value_or(3), 3);
  // A value or an error, never both.
  static_assert(!std::is_constructible_v<Result<std::string>, std::string, Error>);
}

// Misuses end the program with a message naming the misuse and the error's text, in every build:
// the release tree builds this file with NDEBUG too.
TEST(ResultDeathTest, MisuseAbortsNamingItAndTheError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-runs the program rather than forking it
  const Error cause = Error::Wrap("read config", Error::New("no such file"));
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* stderr_regex;
  };
  const Case cases[] = {
      {"value() of an error",
       [&] {
         Result<std::string> r = cause;
         (void)r.value();
       },
       "fatal: value\\(\\) of a base::Result that holds an error; the error: read config: no "
       "such file"},
      {"value() of a const error",
       [&] {
         const Result<std::string> r = cause;
         (void)r.value();
       },
       "fatal: value\\(\\) of a base::Result that holds an error; the error: read config"},
      {"value() moved out of an error", [&] { (void)Result<std::string>(cause).value().size(); },
       "fatal: value\\(\\) of a base::Result that holds an error; the error: read config"},
      {"* of an error",
       [&] {
         Result<int> r = cause;
         (void)*r;
       },
       "fatal: operator\\* of a base::Result that holds an error; the error: read config"},
      {"-> of an error",
       [&] {
         const Result<std::string> r = cause;
         (void)r->size();
       },
       "fatal: operator-> of a base::Result that holds an error; the error: read config"},
      {"a Result made from the empty error",
       [] {
         Result<int> r = Error();
         (void)r.ok();
       },
       "fatal: base::Result made from the empty error .*; the error: \\(the empty error\\)"},
      {"a sentinel without a text (made at run time: a constant one does not compile)",
       [] { Sentinel s{""}; }, "fatal: base::Sentinel without a text"},
      {"a detail error without its detail", [&] { (void)Error::FromDetail(nullptr, cause); },
       "fatal: base::Error::FromDetail without a detail; the error: read config: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.misuse(), c.stderr_regex);
  }
}

TEST(ResultTest, ValueOfAValueIsNotAMisuse) {
  Result<std::string> r = std::string("config");
  EXPECT_EQ(r.value(), "config");
  EXPECT_EQ(r->size(), 6u);
  EXPECT_EQ(std::move(r).value(), "config");
  EXPECT_EQ(Result<int>(Error::New("x")).value_or(4), 4);
}

}  // namespace
}  // namespace base
