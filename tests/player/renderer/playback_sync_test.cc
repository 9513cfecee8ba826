// Playback sync end to end: leader and follower pages in real web processes exchange
// messages over UDP broadcast and the local publish/subscribe channel. The test program
// runs in a private network namespace of its own, where limited broadcast is delivered
// over loopback, so no datagram leaves the machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/message_pub_sub.h"
#include "support/net_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace net_test;

bool g_privateNetwork = false;

class PlaybackSyncTest : public NetTest {
 protected:
  void SetUp() override {
    if (!g_privateNetwork)
      GTEST_SKIP() << "needs a private network namespace (run as root)";
  }

  // A follower page whose local web API on `httpPort` answers the messages received so
  // far as a JSON array.
  CefRefPtr<CefBrowser> openFollower(uint32_t syncPort,
                                     int httpPort,
                                     const char* role = "follower") {
    return open(
        "const got = [];"
        "cef.net.startPlaybackSync('" +
        std::string(role) + "', " + std::to_string(syncPort) +
        ", m => got.push(m));"
        "cef.net.startLocalWebApi('', " +
        std::to_string(httpPort) +
        ", r => ({statusCode: 200, body: JSON.stringify(r.path === '/sorted' ? [...got].sort() : "
        "got)}));");
  }

  static std::string received(int httpPort) {
    return bodyOf(waitFor(httpPort, "/", "HTTP/1.1 200"));
  }

  // Polls the follower until its list equals `expected`.
  static std::string waitReceived(int httpPort, const std::string& expected) {
    return whileLooping<std::string>([=] {
      std::string body;
      for (int i = 0; i < 600; ++i) {
        body = bodyOf(get(httpPort, "/"));
        if (body == expected)
          break;
        std::this_thread::sleep_for(50ms);
      }
      return body;
    });
  }
};

void sendUdp(const std::string& payload, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  close(fd);
}

TEST_F(PlaybackSyncTest, FollowerGetsEachLeaderMessageOverBothChannels) {
  const int http = freePort();
  openFollower(47101, http);
  EXPECT_EQ(received(http), "[]");
  CefRefPtr<CefBrowser> leader = open("cef.net.startPlaybackSync('leader', 47101, () => {});");
  // The subscriber connects to the new publisher within about a second; until then
  // only the datagrams arrive.
  for (int i = 0; i < 50 && bodyOf(get(http, "/")).find("\"warm\",\"warm\"") == std::string::npos;
       ++i) {
    run("cef.net.sendPlaybackSync('warm');", leader);
    runUntil([] { return false; }, 0.3);
  }
  run("cef.net.sendPlaybackSync('play:42'); cef.net.sendPlaybackSync('');", leader);
  // Twice (datagram and channel), the empty message once: it never crosses the
  // channel. The two channels interleave freely, so the page answers its list sorted,
  // the warm-up messages at its end.
  const std::string expected = "[\"\",\"play:42\",\"play:42\",";
  std::string body = whileLooping<std::string>([=] {
    std::string b;
    for (int i = 0; i < 300; ++i) {
      b = bodyOf(get(http, "/sorted"));
      if (b.rfind(expected, 0) == 0)
        break;
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);  // nothing more comes
    return bodyOf(get(http, "/sorted"));
  });
  EXPECT_EQ(body.rfind(expected + "\"warm\"", 0), 0u) << body;
}

TEST_F(PlaybackSyncTest, OversizedDatagramIsDroppedAndTheListenerGoesOn) {
  const int http = freePort();
  openFollower(47102, http);
  EXPECT_EQ(received(http), "[]");
  whileLooping<int>([] {
    sendUdp(std::string(300, 'x'), 47102);
    sendUdp(std::string(200, 'y'), 47102);
    sendUdp("small", 47102);
    return 0;
  });
  const std::string expected = "[\"" + std::string(200, 'y') + "\",\"small\"]";
  EXPECT_EQ(waitReceived(http, expected), expected);
}

TEST_F(PlaybackSyncTest, PortAbove16BitsUsesItsLowBitsAndTheFullNumber) {
  const int http = freePort();
  openFollower(70000, http);  // UDP 4464, channel "sync70000"
  EXPECT_EQ(received(http), "[]");
  MessagePubSub publisher("sync70000", false);
  std::string body = whileLooping<std::string>([&] {
    sendUdp("udp", 4464);
    std::string b;
    for (int i = 0; i < 100; ++i) {
      publisher.publish("nng");
      b = bodyOf(get(http, "/"));
      if (b.find("nng") != std::string::npos)
        break;
      std::this_thread::sleep_for(100ms);
    }
    return b;
  });
  EXPECT_EQ(body.rfind("[\"udp\",\"nng\"", 0), 0u) << body;
}

TEST_F(PlaybackSyncTest, LeaderBroadcastsOneDatagramAndPublishes) {
  // "Follower" is not "follower": a leader.
  const int http = freePort();
  openFollower(47103, http, "Follower");
  EXPECT_EQ(received(http), "[]");
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(47103);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  timeval tv{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  MessagePubSub subscriber("sync47103", true);
  std::string datagram, published;
  for (int i = 0; i < 60 && (datagram.empty() || published.empty()); ++i) {
    run("cef.net.sendPlaybackSync('x');");
    runUntil([] { return false; }, 0.1);
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0)
      datagram.assign(buf, static_cast<size_t>(n));
    std::string m = whileLooping<std::string>([&] { return subscriber.receive(); });
    if (!m.empty())
      published = m;
  }
  close(fd);
  EXPECT_EQ(datagram, "x");
  EXPECT_EQ(published, "x");
  EXPECT_EQ(received(http), "[]");  // a leader runs no readers
}

TEST_F(PlaybackSyncTest, WrongArgumentCountThrowsAndStopEndsReception) {
  const int http = freePort();
  open(
      "let err = ''; try { cef.net.startPlaybackSync('follower', 47104); } catch (e) { err = "
      "e.message; }"
      "cef.net.stopPlaybackSync();"
      "const got = [];"
      "cef.net.startPlaybackSync('follower', 47104, m => got.push(m));"
      "cef.net.startLocalWebApi('', " +
      std::to_string(http) +
      ", () => ({statusCode: 200, body: err + '|' + JSON.stringify(got)}));");
  EXPECT_EQ(received(http),
            "startPlaybackSync requires (role: string, port: number, handler: function)|[]");
  whileLooping<int>([] {
    sendUdp("one", 47104);
    return 0;
  });
  EXPECT_EQ(waitReceived(http,
                         "startPlaybackSync requires (role: string, port: number, handler: "
                         "function)|[\"one\"]")
                .substr(74),
            "|[\"one\"]");
  run("cef.net.stopPlaybackSync();");
  runUntil([] { return false; }, 0.5);
  whileLooping<int>([] {
    sendUdp("two", 47104);
    return 0;
  });
  runUntil([] { return false; }, 0.5);
  EXPECT_EQ(bodyOf(get(http, "/")).substr(74), "|[\"one\"]");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Before any thread exists, so that every thread and child process shares it.
  if (geteuid() == 0 && unshare(CLONE_NEWNET) == 0)
    g_privateNetwork = system("ip link set lo up && ip route add 255.255.255.255/32 dev lo") == 0;
  return RUN_ALL_TESTS();
}
