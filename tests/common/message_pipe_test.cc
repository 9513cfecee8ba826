// MessagePipe over real nng pair sockets: the watchdog exchange between two processes,
// the failures it logs, and what a broken connection does.
#include "common/message_pipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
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

// A pipe name of its own for each use, so tests running at once never meet.
std::string uniqueName() {
  static int counter = 0;
  return "velkor-pipe-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// A peer process running message_pipe_peer in `role`.
class Peer : public velkor::test::PeerProcess {
 public:
  Peer(const std::string& role, const std::string& name)
      : PeerProcess(MESSAGE_PIPE_PEER, {role, name}) {}
};

// Polls `pipe` until a text arrives or 10 s pass.
std::string await(MessagePipe& pipe) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = pipe.receive();
    if (!text.empty()) {
      return text;
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::string();
}

// Sends `text`, trying again while the socket refuses it: a send never waits, so it
// fails while the connection is still being set up or the last text is still in flight.
bool deliver(MessagePipe& pipe, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pipe.send(text)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines) {
    if (l == line) {
      return true;
    }
  }
  return false;
}

TEST(MessagePipeTest, PlayerDialsMonitorInAnotherProcess) {
  const std::string name = uniqueName();
  Peer monitor("monitor", name);
  ASSERT_EQ(monitor.line(), "ready");

  const size_t mark = logMark();
  MessagePipe player(name, false);
  EXPECT_FALSE(player.failed());
  EXPECT_TRUE(deliver(player, "<START"));
  EXPECT_TRUE(deliver(player, "<PING"));
  EXPECT_EQ(await(player), ">QUIT\n");
  EXPECT_TRUE(deliver(player, "<BYE"));
  EXPECT_EQ(monitor.exitCode(), 0);
  player.close();

  auto lines = logSince(mark);
  EXPECT_TRUE(contains(lines, "[INFO] [MessagePipe] ctor  " + name));
  EXPECT_TRUE(contains(lines, "[INFO] [MessagePipe] Sending message... <START"));
  EXPECT_TRUE(contains(lines, "[INFO] [MessagePipe] Sending message... <PING"));
  EXPECT_TRUE(contains(lines, "[INFO] [MessagePipe] Received message:  >QUIT\n"));
}

TEST(MessagePipeTest, MonitorListensForPlayerInAnotherProcess) {
  const std::string name = uniqueName();
  MessagePipe monitor(name, true);
  ASSERT_FALSE(monitor.failed());
  Peer player("player", name);
  EXPECT_EQ(await(monitor), "<START");
  EXPECT_EQ(await(monitor), "<PING");
  EXPECT_TRUE(deliver(monitor, ">QUIT\n"));
  EXPECT_EQ(await(monitor), "<BYE");
  EXPECT_TRUE(deliver(monitor, ">DONE"));
  EXPECT_EQ(player.exitCode(), 0);
}

// A third peer that dials a connected pair is turned away (a pair takes one peer): the
// pair's texts still go out at once, both ways, while it keeps dialling.
TEST(MessagePipeTest, RefusedThirdPeerLeavesThePairConnected) {
  const std::string name = uniqueName();
  MessagePipe monitor(name, true);
  MessagePipe player(name, false);
  ASSERT_TRUE(deliver(player, "<START"));
  ASSERT_EQ(await(monitor), "<START");
  Peer third("third", name);
  ASSERT_EQ(third.line(), "refused");
  const size_t mark = logMark();
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(monitor.send(">QUIT\n")) << "text " << i;
    EXPECT_EQ(await(player), ">QUIT\n");
    ASSERT_FALSE(player.send("<PING")) << "text " << i;
    EXPECT_EQ(await(monitor), "<PING");
    std::this_thread::sleep_for(100ms);
  }
  for (const auto& line : logSince(mark))
    EXPECT_EQ(line.find("Failed to send"), std::string::npos) << line;
  kill(third.pid(), SIGTERM);
  EXPECT_EQ(third.exitCode(), 0);
}

TEST(MessagePipeTest, DialWithoutListenerStaysWithoutPeer) {
  const std::string name = uniqueName();
  const size_t mark = logMark();
  MessagePipe player(name, false);
  EXPECT_TRUE(player.failed());
  EXPECT_EQ(player.receive(), "");
  EXPECT_TRUE(player.send("<PING"));
  auto lines = logSince(mark);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[INFO] [MessagePipe] ctor  " + name,
                       "[WARNING] [MessagePipe] error dialing pair",
                       "[INFO] [MessagePipe] Sending message... <PING",
                       "[INFO] [MessagePipe] Failed to send message with error:  Try again",
                   }));

  // A monitor that comes later is never reached: the failed dial is not retried.
  MessagePipe monitor(name, true);
  ASSERT_FALSE(monitor.failed());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(player.send("<PING"));
  EXPECT_EQ(monitor.receive(), "");
}

// A listen on a name in use fails loudly and can be tried again: once the name is
// free, the same pipe listens and a player reaches it.
TEST(MessagePipeTest, FailedListenIsAnErrorAndIsRetried) {
  const std::string name = uniqueName();
  auto first = std::make_unique<MessagePipe>(name, true);
  ASSERT_FALSE(first->failed());
  const size_t mark = logMark();
  MessagePipe second(name, true);
  EXPECT_TRUE(second.failed());
  EXPECT_TRUE(contains(logSince(mark), "[ERROR] [MessagePipe] error listening pair " +
                                           MessagePipe::address(name) + " Address in use"))
      << ::testing::PrintToString(logSince(mark));
  EXPECT_TRUE(second.send("<PING"));
  EXPECT_EQ(second.receive(), "");
  EXPECT_FALSE(second.listenAgain());
  EXPECT_TRUE(second.failed());

  first.reset();
  const size_t retried = logMark();
  EXPECT_TRUE(second.listenAgain());
  EXPECT_FALSE(second.failed());
  EXPECT_EQ(logSince(retried), (std::vector<std::string>{"[INFO] [MessagePipe] listening on " +
                                                         MessagePipe::address(name)}));
  EXPECT_TRUE(second.listenAgain());
  Peer player("player", name);
  EXPECT_EQ(await(second), "<START");
  EXPECT_EQ(await(second), "<PING");
  EXPECT_TRUE(deliver(second, ">QUIT\n"));
  EXPECT_EQ(await(second), "<BYE");
  EXPECT_TRUE(deliver(second, ">DONE"));
  EXPECT_EQ(player.exitCode(), 0);
  // A dialling pipe has nothing to retry.
  MessagePipe dialler(uniqueName(), false);
  EXPECT_FALSE(dialler.listenAgain());
}

TEST(MessagePipeTest, ReceiveAndSendAfterCloseFailAsTheLibrarySays) {
  const std::string name = uniqueName();
  MessagePipe monitor(name, true);
  monitor.close();
  const size_t mark = logMark();
  EXPECT_EQ(monitor.receive(), "");
  EXPECT_TRUE(monitor.send(">QUIT\n"));
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{
                                "[WARNING] [MessagePipe] Failed to receive message 7",
                                "[INFO] [MessagePipe] Sending message... >QUIT\n",
                                "[INFO] [MessagePipe] Failed to send message with error:  "
                                "Object closed",
                            }));
}

TEST(MessagePipeTest, TextsTravelWhole) {
  const std::string name = uniqueName();
  MessagePipe monitor(name, true);
  MessagePipe player(name, false);
  ASSERT_FALSE(player.failed());
  const std::string cases[] = {std::string("a\0b", 3), ">QUIT\n", "Grüße \xF0\x9F\x98\x80",
                               std::string(4000, 'x')};
  for (const auto& text : cases) {
    EXPECT_TRUE(deliver(player, text));
    EXPECT_EQ(await(monitor), text);
  }
}

// Once connected, texts sent back to back (as "<START" and the first "<PING" are) each
// go out at once and arrive in order: none is refused because the one before it is
// still in flight.
TEST(MessagePipeTest, TextsSentBackToBackAllArrive) {
  const std::string name = uniqueName();
  MessagePipe monitor(name, true);
  MessagePipe player(name, false);
  ASSERT_FALSE(player.failed());
  ASSERT_TRUE(deliver(player, "<START"));
  ASSERT_EQ(await(monitor), "<START");
  for (int round = 0; round < 20; ++round) {
    const size_t mark = logMark();
    for (int i = 0; i < 8; ++i) {
      ASSERT_FALSE(player.send("<PING " + std::to_string(i))) << "round " << round << " text " << i;
    }
    for (const auto& line : logSince(mark)) {
      ASSERT_EQ(line.find("Failed to send"), std::string::npos) << line;
    }
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(await(monitor), "<PING " + std::to_string(i));
    }
  }
}

TEST(MessagePipeTest, EmptyMessageReadsAsNoMessage) {
  const std::string name = uniqueName();
  MessagePipe monitor(name, true);
  MessagePipe player(name, false);
  EXPECT_TRUE(deliver(player, ""));
  EXPECT_TRUE(deliver(player, "<PING"));
  // Nothing is logged while nothing waits; the empty message is logged and gives "".
  std::string first;
  size_t mark = 0;
  for (int i = 0; i < 1000; ++i) {
    mark = logMark();
    first = monitor.receive();
    if (!logSince(mark).empty()) {
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(first, "");
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{"[INFO] [MessagePipe] Received message:  "}));
  EXPECT_EQ(await(monitor), "<PING");
}

TEST(MessagePipeTest, DiallerReconnectsToARestartedMonitor) {
  const std::string name = uniqueName();
  auto first = std::make_unique<Peer>("echo", name);
  ASSERT_EQ(first->line(), "ready");
  MessagePipe player(name, false);
  ASSERT_FALSE(player.failed());
  EXPECT_TRUE(deliver(player, "<START"));
  EXPECT_EQ(first->line(), "got <START");
  first->killNow();

  Peer second("echo", name);
  ASSERT_EQ(second.line(), "ready");
  // Sends fail until the library has reconnected by itself.
  ASSERT_TRUE(deliver(player, "<PING"));
  EXPECT_EQ(second.line(), "got <PING");
  EXPECT_TRUE(deliver(player, "<BYE"));
  EXPECT_EQ(second.line(), "got <BYE");
  EXPECT_EQ(second.exitCode(), 0);
}

}  // namespace

namespace {

std::filesystem::path runtimeFolder() {
  return getenv("XDG_RUNTIME_DIR");
}

// Sets or (with nullptr) unsets XDG_RUNTIME_DIR for the scope.
class RuntimeDirScope {
 public:
  explicit RuntimeDirScope(const char* value) : saved_(runtimeFolder()) {
    if (value)
      setenv("XDG_RUNTIME_DIR", value, 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  ~RuntimeDirScope() { setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1); }

 private:
  std::filesystem::path saved_;
};

// The private per-user folder in /tmp, where the socket files lie without a runtime
// folder of the user's own.
std::filesystem::path privateFolder() {
  return "/tmp/velkor-signage-" + std::to_string(geteuid());
}

// The socket file lies in the user's runtime folder when there is one that only the
// user can write into, else in the user's private folder in /tmp; both ends find it by
// the same rule.
TEST(MessagePipeTest, PipeLivesInTheUsersRuntimeFolder) {
  const std::string name = uniqueName();
  EXPECT_EQ(MessagePipe::address(name), "ipc://" + (runtimeFolder() / name).string());
  {
    MessagePipe monitor(name, true);
    ASSERT_FALSE(monitor.failed());
    EXPECT_TRUE(std::filesystem::exists(runtimeFolder() / name));
    EXPECT_FALSE(std::filesystem::exists("/tmp/" + name));
    Peer player("player", name);
    EXPECT_EQ(await(monitor), "<START");
  }

  const std::filesystem::path shared = runtimeFolder() / "shared";
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const std::string relative = "run";
  const char* cases[] = {nullptr, "", relative.c_str(), "/nonexistent-velkor-runtime",
                         shared.c_str()};
  for (const char* runtime : cases) {
    SCOPED_TRACE(runtime ? runtime : "(unset)");
    RuntimeDirScope scope(runtime);
    EXPECT_EQ(MessagePipe::address(name), "ipc://" + (privateFolder() / name).string());
  }
  RuntimeDirScope scope(nullptr);
  MessagePipe monitor(name, true);
  ASSERT_FALSE(monitor.failed());
  EXPECT_TRUE(std::filesystem::is_socket(privateFolder() / name));
  EXPECT_FALSE(std::filesystem::exists("/tmp/" + name));
  struct stat st {};
  ASSERT_EQ(lstat(privateFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  MessagePipe player(name, false);
  EXPECT_FALSE(player.failed());
  EXPECT_TRUE(deliver(player, "<PING"));
  EXPECT_EQ(await(monitor), "<PING");
}

// Another user who takes the name in /tmp first cannot disturb the pipe, with or without
// a runtime folder: the monitor listens and the player reaches it, never the squatter.
TEST(MessagePipeTest, NameTakenInTmpByAnotherUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  const std::string name = uniqueName();
  Peer squatter("squatter", "/tmp/" + name);
  ASSERT_EQ(squatter.line(), "ready");
  ASSERT_TRUE(std::filesystem::is_socket("/tmp/" + name));
  for (bool runtime : {true, false}) {
    SCOPED_TRACE(runtime ? "runtime folder" : "no runtime folder");
    std::unique_ptr<RuntimeDirScope> scope;
    if (!runtime)
      scope = std::make_unique<RuntimeDirScope>(nullptr);
    const size_t mark = logMark();
    MessagePipe monitor(name, true);
    EXPECT_FALSE(monitor.failed()) << ::testing::PrintToString(logSince(mark));
    Peer player("player", name);
    EXPECT_EQ(await(monitor), "<START");
    EXPECT_EQ(await(monitor), "<PING");
    EXPECT_TRUE(deliver(monitor, ">QUIT\n"));
    EXPECT_EQ(await(monitor), "<BYE");
    EXPECT_TRUE(deliver(monitor, ">DONE"));
    EXPECT_EQ(player.exitCode(), 0);
  }
  kill(squatter.pid(), SIGTERM);
  EXPECT_EQ(squatter.line(), "accepted 0");
  EXPECT_EQ(squatter.exitCode(), 0);
}

// A player never dials a socket file of another user, even in a runtime folder of its
// own: the pipe stays without a peer and the other user's listener sees no connection.
TEST(MessagePipeTest, PlayerRefusesAnotherUsersSocket) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  char folderTemplate[] = "/tmp/velkor-pipe-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::filesystem::path folder = folderTemplate;
  const std::string name = uniqueName();
  // Open to the other user only while it makes its socket.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  Peer squatter("squatter", (folder / name).string());
  ASSERT_EQ(squatter.line(), "ready");
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  {
    RuntimeDirScope scope(folder.c_str());
    ASSERT_EQ(MessagePipe::address(name), "ipc://" + (folder / name).string());
    const size_t mark = logMark();
    MessagePipe player(name, false);
    EXPECT_TRUE(player.failed());
    EXPECT_TRUE(player.send("<START"));
    EXPECT_EQ(logSince(mark),
              (std::vector<std::string>{
                  "[INFO] [MessagePipe] ctor  " + name,
                  "[WARNING] [MessagePipe] error dialing pair ipc://" + (folder / name).string() +
                      " is not this user's socket",
                  "[INFO] [MessagePipe] Sending message... <START",
                  "[INFO] [MessagePipe] Failed to send message with error:  Try again",
              }));
  }
  kill(squatter.pid(), SIGTERM);
  EXPECT_EQ(squatter.line(), "accepted 0");
  EXPECT_EQ(squatter.exitCode(), 0);
  std::filesystem::remove_all(folder);
}

// Only the listener's own user may connect: a process of another user can neither
// send to the monitor nor be reached by it.
TEST(MessagePipeTest, OtherUsersCannotConnect) {
  const std::string name = uniqueName();
  MessagePipe monitor(name, true);
  ASSERT_FALSE(monitor.failed());
  struct stat st {};
  ASSERT_EQ(stat((runtimeFolder() / name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  Peer intruder("intruder", name);
  std::string got;
  for (int i = 0; i < 30 && got.empty(); ++i) {
    got = monitor.receive();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(intruder.exitCode(), 0);
  EXPECT_EQ(got, "");
}

}  // namespace
