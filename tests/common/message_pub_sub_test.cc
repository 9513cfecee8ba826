// MessagePubSub over real nng pub0/sub0 sockets: a subscriber in another process, every
// subscriber taking every message, retries while no publisher listens, and shutdown.
#include "common/message_pub_sub.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "support/log_mark.h"
#include "support/peer_process.h"

namespace {

using velkor::test::logMark;
using velkor::test::logSince;

using namespace std::chrono_literals;

// The process id separates test programs that run at once, the counter separates calls within one:
// process 4242 gets "velkor-sync-test-4242-0", then "velkor-sync-test-4242-1".
std::string uniqueName() {
  static int counter = 0;
  return "velkor-sync-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Publishes `probe` until every subscriber has received it: the publisher learns of a
// dialled subscriber a moment after the dial returns, and drops what it sends before.
void settle(MessagePubSub& pub, const std::vector<MessagePubSub*>& subs) {
  // Subscribers are settled one after the other, so probes sent while waiting for the second also
  // queue up at the first. That is why the draining below waits until all of them are connected.
  for (auto* sub : subs) {
    bool got = false;
    // No sleep is needed between tries: a receive with nothing queued waits for its time-out of
    // about 500 ms, which paces the loop.
    for (int i = 0; i < 100 && !got; ++i) {
      ASSERT_TRUE(pub.publish("probe"));
      got = sub->receive() == "probe";
    }
    ASSERT_TRUE(got);
  }
  // Drain probes still queued.
  for (auto* sub : subs) {
    // A receive gives "" once the queue is empty, so each subscriber costs one time-out here.
    // Afterwards the caller can expect exact texts without stray probes among them.
    for (;;) {
      std::string text = sub->receive();
      if (text.empty()) {
        break;
      }
    }
  }
}

TEST(MessagePubSubTest, SubscriberInAnotherProcessGetsEveryMessageInOrder) {
  const std::string name = uniqueName();
  MessagePubSub pub(name, false);
  ASSERT_TRUE(pub.ready());
  // The publisher has to listen before the peer starts: the peer does not retry a failed first
  // dial but exits with 3.
  velkor::test::PeerProcess sub(MESSAGE_PUB_SUB_PEER, {name});
  ASSERT_EQ(sub.line(), "ready");
  std::string line;
  // At most 200 rounds of 50 ms, about 10 s, which matches the time the peer itself waits before
  // it gives up.
  for (int i = 0; i < 200 && line.empty(); ++i) {
    pub.publish("probe");
    // The peer reports each probe it got; one is enough.
    line = sub.line(50ms);
  }
  ASSERT_EQ(line, "got probe");
  // The texts cover multi-byte characters and a body of 5000 bytes. "end" has to come last,
  // because the peer exits as soon as it reads it.
  const std::vector<std::string> texts = {"seek 12.5", "Grüße", std::string(5000, 'x'), "end"};
  for (const auto& t : texts) {
    EXPECT_TRUE(pub.publish(t));
  }
  std::vector<std::string> got;
  // Several probes may have gone out before the first report was read, so late "got probe" lines
  // are skipped. An empty line means the peer has nothing more to say; leaving the loop then lets
  // the comparison below show which texts are absent.
  while (got.size() < texts.size()) {
    line = sub.line();
    if (line.empty()) {
      break;
    }
    if (line != "got probe") {
      got.push_back(line);
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"got seek 12.5", "got Grüße",
                                           "got " + std::string(5000, 'x'), "got end"}));
  // 0 shows that the peer stopped on "end"; running into its deadline would give 4.
  EXPECT_EQ(sub.exitCode(), 0);
}

TEST(MessagePubSubTest, EverySubscriberTakesEveryMessage) {
  const std::string name = uniqueName();
  MessagePubSub pub(name, false);
  MessagePubSub a(name, true);
  MessagePubSub b(name, true);
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(b.ready());
  settle(pub, {&a, &b});
  for (const std::string text : {"one", "two", "three"}) {
    EXPECT_TRUE(pub.publish(text));
  }
  // All three texts were published before the first read, so each subscriber must hold its own
  // queue: reading them from one takes nothing away from the other.
  for (auto* sub : {&a, &b}) {
    EXPECT_EQ(sub->receive(), "one");
    EXPECT_EQ(sub->receive(), "two");
    EXPECT_EQ(sub->receive(), "three");
  }
}

TEST(MessagePubSubTest, LogLinesOfSetUpPublishAndReceive) {
  const std::string name = uniqueName();
  const std::string url = "ipc:///tmp/" + name;
  size_t mark = logMark();
  MessagePubSub pub(name, false);
  MessagePubSub sub(name, true);
  // Set-up is complete when the constructor returns, so both groups of lines are there without a
  // publish or receive. The publisher is built first, which lets the subscriber's first dial
  // succeed.
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{
                                "[INFO] [MessagePubSub] ctor",
                                "[INFO] [MessagePubSub] init",
                                "[INFO] [MessagePubSub] Publisher listening on  " + url,
                                "[INFO] [MessagePubSub] ctor",
                                "[INFO] [MessagePubSub] init",
                                "[INFO] [MessagePubSub] Subscriber connected to  " + url,
                            }));
  settle(pub, {&sub});
  // A fresh mark keeps the probe traffic of settle out of the lines compared below.
  mark = logMark();
  EXPECT_TRUE(pub.publish("abc"));
  EXPECT_EQ(sub.receive(), "abc");
  // An empty text travels as a message of size 0 and reads like a time-out.
  EXPECT_TRUE(pub.publish(""));
  // Only the log tells this from a time-out: an empty message writes a "Received message" line, a
  // time-out writes nothing.
  EXPECT_EQ(sub.receive(), "");
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{
                                "[VERBOSE] [MessagePubSub] Published message of size  3",
                                "[VERBOSE] [MessagePubSub] Received message:  abc",
                                "[VERBOSE] [MessagePubSub] Published message of size  0",
                                "[VERBOSE] [MessagePubSub] Received message:  ",
                            }));
}

TEST(MessagePubSubTest, SubscriberRetriesUntilAPublisherListens) {
  const std::string name = uniqueName();
  size_t mark = logMark();
  MessagePubSub sub(name, true);
  EXPECT_FALSE(sub.ready());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sub.receive(), "");
  // The limit lies below the 500 ms receive time-out, so a receive that waited on an unconnected
  // socket would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);  // returned at once, no wait
  const std::vector<std::string> attempt = {
      "[INFO] [MessagePubSub] init",
      "[WARNING] [MessagePubSub] Failed to dial " + std::string(nng_strerror(NNG_ECONNREFUSED)),
  };
  // The constructor line comes once, then one attempt from the constructor and one from the
  // receive: 1 + 2 + 2 = 5 lines.
  std::vector<std::string> expected = {"[INFO] [MessagePubSub] ctor"};
  expected.insert(expected.end(), attempt.begin(), attempt.end());
  expected.insert(expected.end(), attempt.begin(), attempt.end());
  EXPECT_EQ(logSince(mark), expected);

  MessagePubSub pub(name, false);
  EXPECT_EQ(sub.receive(), "");  // this attempt connects, then times out
  EXPECT_TRUE(sub.ready());
  // ready() only tells that the dial succeeded; the publisher may not know the subscriber yet, so
  // "late" could be dropped without this.
  settle(pub, {&sub});
  EXPECT_TRUE(pub.publish("late"));
  EXPECT_EQ(sub.receive(), "late");
}

TEST(MessagePubSubTest, ConnectedSubscriberWithoutMessagesTimesOutSilently) {
  const std::string name = uniqueName();
  MessagePubSub pub(name, false);
  MessagePubSub sub(name, true);
  ASSERT_TRUE(sub.ready());
  const size_t mark = logMark();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sub.receive(), "");
  // 450 ms instead of the full 500 ms leaves some room for timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);  // the receive time-out
  EXPECT_TRUE(logSince(mark).empty());
}

TEST(MessagePubSubTest, SecondPublisherOnOneNameKeepsFailing) {
  const std::string name = uniqueName();
  MessagePubSub first(name, false);
  ASSERT_TRUE(first.ready());
  const size_t mark = logMark();
  MessagePubSub second(name, false);
  EXPECT_FALSE(second.ready());
  // A publisher that is not ready tries its set-up again on each publish. The first one still
  // holds the address, so this attempt fails like the constructor's, and the log shows the init
  // and failure lines twice.
  EXPECT_FALSE(second.publish("x"));
  const std::string failed =
      "[WARNING] [MessagePubSub] Failed to listen:  " + std::string(nng_strerror(NNG_EADDRINUSE));
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{
                                "[INFO] [MessagePubSub] ctor",
                                "[INFO] [MessagePubSub] init",
                                failed,
                                "[INFO] [MessagePubSub] init",
                                failed,
                            }));
}

TEST(MessagePubSubTest, CloseEndsAWaitingReceiveAndLaterUse) {
  const std::string name = uniqueName();
  MessagePubSub pub(name, false);
  MessagePubSub sub(name, true);
  ASSERT_TRUE(sub.ready());
  std::chrono::steady_clock::duration waited{};
  std::string got = "unset";
  std::thread reader([&] {
    const auto start = std::chrono::steady_clock::now();
    got = sub.receive();
    waited = std::chrono::steady_clock::now() - start;
  });
  // Gives the reader time to enter its receive, so that close() meets a waiting call.
  std::this_thread::sleep_for(50ms);
  const auto closedAt = std::chrono::steady_clock::now();
  sub.close();
  reader.join();
  EXPECT_EQ(got, "");
  // About 450 ms of the time-out are left when close() is called. Joining within 300 ms therefore
  // shows that closing woke the receive.
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 300ms);  // not the 500 ms time-out
  EXPECT_FALSE(sub.ready());

  // The subscriber's own "Closing socket" line lies before this mark. Its receive after closing
  // logs nothing, so the two expected lines come from the publisher: one from close(), one from
  // the publish that tries to set up again and is refused.
  size_t mark = logMark();
  EXPECT_EQ(sub.receive(), "");
  pub.close();
  EXPECT_FALSE(pub.publish("x"));
  EXPECT_EQ(logSince(mark),
            (std::vector<std::string>{
                "[INFO] [MessagePubSub] Closing socket",
                "[WARNING] [MessagePubSub] bailing out of init because socket is shutdown",
            }));
}

}  // namespace
