// The socket helper on real loopback sockets: the wake-up of a waiting thread, waits
// that end at their deadline, non-blocking calls that would block, datagrams longer than
// the buffer, and binds to what is no address literal.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::PollSet;
using platform::Socket;
using platform::WakeEvent;

// A listening loopback socket and a connection to it, accepted.
struct ConnectedPair {
  Socket listener = Socket::tcp();
  Socket client = Socket::tcp();
  Socket server;
};

bool connectPair(ConnectedPair& pair) {
  if (!pair.listener.valid() || pair.listener.bind("127.0.0.1", 0) != 0 || !pair.listener.listen())
    return false;
  const uint16_t port = pair.listener.localPort();
  pair.client.setBlocking(true);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(pair.client.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return false;
  PollSet set;
  set.addReadable(pair.listener.fd());
  if (set.wait(5000) != 1)
    return false;
  bool failed = true;
  pair.server = pair.listener.accept(failed);
  return pair.server.valid() && !failed;
}

TEST(SocketTest, WakeEventEndsAWaitFromAnotherThread) {
  WakeEvent wake;
  ASSERT_TRUE(wake.valid());
  PollSet set;
  const size_t woken = set.addReadable(wake.fd());
  auto waited = std::async(std::launch::async, [&] { return set.wait(60000); });
  std::this_thread::sleep_for(50ms);  // let the waiter block first; the test holds either way
  wake.signal();
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waited.get(), 1);
  EXPECT_TRUE(set.readable(woken));
  // Drained, the event no longer wakes.
  wake.drain();
  EXPECT_EQ(set.wait(0), 0);
  EXPECT_FALSE(set.readable(woken));
}

TEST(SocketTest, WaitUntilEndsAtItsDeadline) {
  WakeEvent never;
  PollSet set;
  set.addReadable(never.fd());
  const auto start = PollSet::Clock::now();
  EXPECT_EQ(set.waitUntil(start + 200ms), 0);
  EXPECT_GE(PollSet::Clock::now() - start, 200ms);
  // A deadline that has passed returns at once.
  EXPECT_EQ(set.waitUntil(start), 0);
}

TEST(SocketTest, NonBlockingCallsReportWouldBlockAndTheClosedPeer) {
  ConnectedPair pair;
  ASSERT_TRUE(connectPair(pair));
  char buffer[64];
  EXPECT_EQ(pair.server.receiveNow(buffer, sizeof buffer), Socket::kWouldBlock);
  bool failed = true;
  EXPECT_FALSE(pair.listener.accept(failed).valid());
  EXPECT_FALSE(failed);

  ASSERT_EQ(pair.client.send("ping", 4), 4);
  PollSet set;
  const size_t server = set.addReadable(pair.server.fd());
  ASSERT_EQ(set.wait(5000), 1);
  EXPECT_TRUE(set.readable(server));
  ASSERT_EQ(pair.server.receiveNow(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");

  // A peer that went away: 0 on receive, and sending does not raise SIGPIPE.
  pair.client.close();
  EXPECT_EQ(pair.server.receiveNow(buffer, sizeof buffer), 0);
  int64_t sent = 0;
  for (int i = 0; i < 100 && sent >= 0; ++i)
    sent = pair.server.sendNow("x", 1);
  EXPECT_EQ(sent, Socket::kFailed);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(SocketTest, DatagramLongerThanTheBufferReportsItsFullLength) {
  Socket receiver = Socket::udp();
  Socket sender = Socket::udp();
  ASSERT_TRUE(receiver.valid() && sender.valid());
  ASSERT_EQ(receiver.bind("127.0.0.1", 0), 0);
  char buffer[8];
  EXPECT_EQ(receiver.receiveDatagram(buffer, sizeof buffer), Socket::kWouldBlock);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(receiver.localPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string text = "twenty bytes of text";
  ASSERT_EQ(
      sendto(sender.fd(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
      static_cast<ssize_t>(text.size()));
  PollSet set;
  set.addReadable(receiver.fd());
  ASSERT_EQ(set.wait(5000), 1);
  EXPECT_EQ(receiver.receiveDatagram(buffer, sizeof buffer), static_cast<int64_t>(text.size()));
  EXPECT_EQ(std::string(buffer, sizeof buffer), text.substr(0, sizeof buffer));
}

TEST(SocketTest, BindNeedsAnAddressLiteral) {
  struct Case {
    const char* address;
    int result;
  } cases[] = {{"localhost", EADDRNOTAVAIL}, {"256.1.1.1", EADDRNOTAVAIL}, {"127.0.0.1", 0}};
  for (const Case& c : cases) {
    Socket socket = Socket::tcp();
    EXPECT_EQ(socket.bind(c.address, 0), c.result) << c.address;
  }
}

TEST(SocketTest, OwnershipMovesAndReleaseKeepsTheDescriptorOpen) {
  Socket first = Socket::tcp();
  const int fd = first.fd();
  ASSERT_GE(fd, 0);
  Socket second = std::move(first);
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): moved-from owns nothing
  EXPECT_EQ(second.fd(), fd);
  const int released = second.release();
  EXPECT_FALSE(second.valid());
  {
    Socket owner(released);
    EXPECT_TRUE(owner.setNoDelay());  // still an open TCP socket
  }
  // The last owner closed it.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
