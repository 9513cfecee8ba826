// Children found by the program they run: copies of sleep under WebKit's GPU process name
// and another name, started by this process and by a child of it; the exit descriptor of a
// child.
#include "platform/process_children.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_env.h"

extern char** environ;

namespace platform {
namespace {

pid_t start(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (auto& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

char stateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(ProcessChildrenTest, FindsChildrenByTheirProgramAndSignalsThem) {
  const auto folder = velkor::test::makeTempDir("children");
  const auto gpu = folder / "WebKitGPUProcess";
  const auto other = folder / "WebKitNetworkProcess";
  std::filesystem::copy_file("/bin/sleep", gpu);
  std::filesystem::copy_file("/bin/sleep", other);
  const pid_t gpuChild = start(gpu, {"60"});
  const pid_t otherChild = start(other, {"60"});
  // A GPU-named grandchild, below a shell of ours: not a child of this process.
  const pid_t shell = start("/bin/sh", {"-c", "'" + gpu.string() + "' 60; :"});
  ASSERT_GT(gpuChild, 0);
  ASSERT_GT(otherChild, 0);
  ASSERT_GT(shell, 0);
  // The grandchild is there once the shell has started it.
  for (int i = 0; i < 400 && childrenRunning(shell, "WebKitGPUProcess").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const std::vector<pid_t> below = childrenRunning(shell, "WebKitGPUProcess");
  ASSERT_EQ(below.size(), 1u);

  EXPECT_EQ(childrenRunning(getpid(), "WebKitGPUProcess"), std::vector<pid_t>{gpuChild});
  EXPECT_EQ(childrenRunning(getpid(), "WebKitNetworkProcess"), std::vector<pid_t>{otherChild});
  EXPECT_TRUE(childrenRunning(getpid(), "WebKitGPU").empty());

  EXPECT_EQ(signalProcess(gpuChild, SIGSTOP), 0);
  for (int i = 0; i < 400 && stateOf(gpuChild) != 'T'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(stateOf(gpuChild), 'T');
  EXPECT_EQ(signalProcess(gpuChild, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(gpuChild, &status, 0), gpuChild);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(childrenRunning(getpid(), "WebKitGPUProcess").empty());
  EXPECT_EQ(signalProcess(gpuChild, SIGKILL), ESRCH);

  kill(otherChild, SIGKILL);
  waitpid(otherChild, nullptr, 0);
  kill(below[0], SIGKILL);
  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
}

// The exit descriptor of a process becomes readable when the process ends, whether or not
// its parent has reaped it yet; a process that is gone has none.
TEST(ProcessChildrenTest, ExitDescriptorTurnsReadableWhenTheProcessEnds) {
  const pid_t child = start("/bin/sleep", {"60"});
  ASSERT_GT(child, 0);
  const int fd = processExitDescriptor(child);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  pollfd running{fd, POLLIN, 0};
  EXPECT_EQ(poll(&running, 1, 0), 0);
  ASSERT_EQ(signalProcess(child, SIGKILL), 0);
  pollfd ended{fd, POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, 10000), 1);
  EXPECT_NE(ended.revents & POLLIN, 0);
  close(fd);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(processExitDescriptor(child), -1);
  EXPECT_EQ(processExitDescriptor(0), -1);
  EXPECT_EQ(processExitDescriptor(-1), -1);
}

}  // namespace
}  // namespace platform
