// spawnProcess with real children: process group and session, working folder, standard
// streams, closed descriptors, default signal state, PATH search and start errors.
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

using platform::kSpawnNull;
using platform::SpawnOptions;
using platform::spawnProcess;

struct Started {
  int error = -1;
  pid_t pid = -1;
  int status = -1;  // exit code
  std::string out;
};

// Starts `argv` with standard output on a pipe, reads it to the end and reaps the child.
Started run(const std::vector<std::string>& argv, SpawnOptions options) {
  Started result;
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  options.streams[1] = fds[1];
  result.error = spawnProcess(argv, options, result.pid);
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    result.out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (result.error == 0) {
    int raw = 0;
    EXPECT_EQ(waitpid(result.pid, &raw, 0), result.pid);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  return result;
}

TEST(ProcessSpawnTest, GroupAndSessionOfTheChild) {
  struct Case {
    SpawnOptions::Group group;
    bool leadsGroup;
    bool leadsSession;
  } cases[] = {
      {SpawnOptions::Group::kCaller, false, false},
      {SpawnOptions::Group::kNewGroup, true, false},
      {SpawnOptions::Group::kNewSession, true, true},
  };
  for (const Case& c : cases) {
    SpawnOptions options;
    options.group = c.group;
    // Fields after the command name: state, parent, process group, session.
    const Started r = run({"/bin/sh", "-c", "cat /proc/$$/stat"}, options);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.status, 0);
    std::istringstream fields(r.out.substr(r.out.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0, group = 0, session = 0;
    ASSERT_TRUE(fields >> state >> parent >> group >> session) << r.out;
    EXPECT_EQ(parent, getpid());
    EXPECT_EQ(group, c.leadsGroup ? r.pid : getpgrp()) << static_cast<int>(c.group);
    EXPECT_EQ(session, c.leadsSession ? r.pid : getsid(0)) << static_cast<int>(c.group);
  }
}

TEST(ProcessSpawnTest, EnvironmentEntriesOverTheCallers) {
  setenv("VELKOR_SPAWN_KEPT", "kept", 1);
  setenv("VELKOR_SPAWN_REPLACED", "old", 1);
  SpawnOptions options;
  options.environment = {"VELKOR_SPAWN_REPLACED=new", "VELKOR_SPAWN_ADDED=a=b"};
  const Started r = run({"/usr/bin/env"}, options);
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("VELKOR_SPAWN_KEPT=kept\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("VELKOR_SPAWN_REPLACED=new\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("VELKOR_SPAWN_REPLACED=old"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("VELKOR_SPAWN_ADDED=a=b\n"), std::string::npos) << r.out;
  // Without entries the child has the caller's environment as it stands.
  const Started plain = run({"/usr/bin/env"}, SpawnOptions{});
  EXPECT_NE(plain.out.find("VELKOR_SPAWN_REPLACED=old\n"), std::string::npos) << plain.out;
  unsetenv("VELKOR_SPAWN_KEPT");
  unsetenv("VELKOR_SPAWN_REPLACED");
}

TEST(ProcessSpawnTest, WorkingFolderAndCallersFolder) {
  const std::filesystem::path folder = velkor::test::makeTempDir("spawn-folder");
  SpawnOptions options;
  options.workingFolder = folder;
  EXPECT_EQ(run({"/bin/pwd"}, options).out, folder.string() + "\n");
  EXPECT_EQ(run({"/bin/pwd"}, SpawnOptions()).out, std::filesystem::current_path().string() + "\n");
}

TEST(ProcessSpawnTest, StreamsAndDescriptors) {
  // Standard input from /dev/null: cat ends at once with nothing.
  SpawnOptions nullInput;
  nullInput.streams[0] = kSpawnNull;
  Started r = run({"/bin/cat"}, nullInput);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  // A descriptor the caller leaves open across exec does not reach the child.
  const int open = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open, 3);
  r = run(
      {"/bin/sh", "-c", "test -e /dev/fd/" + std::to_string(open) + " && echo open || echo closed"},
      SpawnOptions());
  ::close(open);
  EXPECT_EQ(r.out, "closed\n");
}

TEST(ProcessSpawnTest, DefaultSignalStateWhateverTheCallerBlocksOrIgnores) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &previous);
  // The started program reads its own masks: a shell reading its own would see the
  // masks it sets for a moment while it starts a command.
  const Started r = run({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, SpawnOptions());
  sigaction(SIGUSR2, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The masks as hexadecimal bit sets, signal n at bit n - 1.
  std::istringstream lines(r.out);
  std::string name;
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_TRUE(lines >> name >> std::hex >> blocked >> name >> ignored) << r.out;
  EXPECT_EQ(blocked, 0u) << r.out;
  EXPECT_EQ(ignored & (1ull << (SIGUSR2 - 1)), 0u) << r.out;
}

TEST(ProcessSpawnTest, PathSearchAndStartErrors) {
  SpawnOptions search;
  search.searchPath = true;
  Started r = run({"sh", "-c", "exit 3"}, search);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.status, 3);

  struct Case {
    std::vector<std::string> argv;
    bool searchPath;
    int error;
  } cases[] = {
      {{}, false, EINVAL},
      {{}, true, EINVAL},
      {{"sh", "-c", "exit 0"}, false, ENOENT},
      {{"/no/such/program"}, false, ENOENT},
      {{"no-such-program-anywhere"}, true, ENOENT},
  };
  for (const Case& c : cases) {
    SpawnOptions options;
    options.searchPath = c.searchPath;
    pid_t pid = 12345;
    EXPECT_EQ(spawnProcess(c.argv, options, pid), c.error)
        << (c.argv.empty() ? "(empty)" : c.argv[0]);
    EXPECT_EQ(pid, 12345);
  }
}

}  // namespace
