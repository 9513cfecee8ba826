#include "platform/crash_dsn.h"

#include <gtest/gtest.h>

namespace {

TEST(CrashDsnTest, ParsesIntoEnvelopeUrlAndAuth) {
  struct Case {
    const char* dsn;
    const char* url;
    const char* key;
    const char* redacted;
  } cases[] = {
      {"https://abcdef0123@o1.ingest.example.io/42",
       "https://o1.ingest.example.io/api/42/envelope/", "abcdef0123",
       "https://abcd***@o1.ingest.example.io/42"},
      {"http://key1@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/", "key1",
       "http://key1***@127.0.0.1:9000/7"},
      {"https://k@host.example/relay/prefix/3", "https://host.example/relay/prefix/api/3/envelope/",
       "k", "https://k***@host.example/relay/prefix/3"},
      {"https://pub:secret@host.example/5/", "https://host.example/api/5/envelope/", "pub",
       "https://pub***@host.example/5"},
  };
  for (const auto& c : cases) {
    auto dsn = platform::CrashDsn::parse(c.dsn);
    ASSERT_TRUE(dsn) << c.dsn;
    EXPECT_EQ(dsn->envelopeUrl(), c.url);
    EXPECT_EQ(dsn->publicKey, c.key);
    EXPECT_EQ(dsn->redacted(), c.redacted);
    EXPECT_EQ(dsn->authHeader("velkor-crash-client/1.0.0"),
              std::string("Sentry sentry_version=7, sentry_key=") + c.key +
                  ", sentry_client=velkor-crash-client/1.0.0");
  }
}

TEST(CrashDsnTest, RejectsWhatIsNoDsn) {
  for (const char* text : {"", "https://host.example/42", "ftp://k@host.example/42",
                           "https://k@host.example", "https://k@host.example/abc", "https://k@/42",
                           "k@host.example/42", "https://k y@host.example/42",
                           "https://k@host.example/x?y=1/42", "https://k@host/a@b/42"}) {
    EXPECT_FALSE(platform::CrashDsn::parse(text)) << text;
  }
}

}  // namespace
