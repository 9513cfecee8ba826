// MessagePipe over real nng pair sockets: the watchdog exchange between two processes,
// the failures it logs, and what a broken connection does.
#include "common/message_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A pipe name of its own for each use, so tests running at once never meet.
std::string uniqueName() {
  static int counter = 0;
  return "velkor-pipe-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// A peer process (message_pipe_peer) whose standard error is read line by line.
class Peer {
 public:
  Peer(const std::string& role, const std::string& name) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = MESSAGE_PIPE_PEER;
    std::vector<char*> argv = {program.data(), const_cast<char*>(role.c_str()),
                               const_cast<char*>(name.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    err_ = fds[0];
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ::close(err_);
  }

  // The next line the peer reports, or "" when none comes within 10 s.
  std::string line() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{err_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::string();
      }
      char chunk[256];
      ssize_t n = read(err_, chunk, sizeof chunk);
      if (n <= 0) {
        return std::string();
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The peer's exit code, or -1 when it has not ended within 10 s.
  int exitCode() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  void killNow() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string buffer_;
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

// Log texts (without the process id) written after `mark` entries.
std::vector<std::string> logSince(size_t mark) {
  std::vector<std::string> lines;
  auto history = Logger::snapshot();
  const std::string prefix = std::to_string(getpid()) + " ";
  for (size_t i = mark; i < history.size(); ++i) {
    lines.push_back(history[i].text.substr(prefix.size()));
  }
  return lines;
}

size_t logMark() {
  return Logger::snapshot().size();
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

TEST(MessagePipeTest, SecondListenerOnOneNameFails) {
  const std::string name = uniqueName();
  MessagePipe first(name, true);
  ASSERT_FALSE(first.failed());
  const size_t mark = logMark();
  MessagePipe second(name, true);
  EXPECT_TRUE(second.failed());
  EXPECT_TRUE(contains(logSince(mark), "[WARNING] [MessagePipe] error listening pair"));
  EXPECT_TRUE(second.send("<PING"));
  EXPECT_EQ(second.receive(), "");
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
  EXPECT_EQ(logSince(mark),
            (std::vector<std::string>{"[INFO] [MessagePipe] Received message:  "}));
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
