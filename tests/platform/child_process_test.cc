// ChildProcess with real children: exit codes, both output streams drained at once,
// input and output crossing, start errors, waits with a time-out and tree kills.
#include "platform/child_process.h"
#include "platform/process_children.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace {

using platform::ChildProcess;
using platform::ChildStream;

// True when `pid` is gone or only a zombie is left of it.
bool isDead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) {
    return true;
  }
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool becomesDead(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (isDead(pid)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs `sh -c script`, feeding `input`; returns the exit status.
int runShell(const std::string& script,
             const std::string& input,
             std::string* out,
             std::string* err) {
  ChildProcess child;
  EXPECT_EQ(child.start({"/bin/sh", "-c", script}, ChildStream::kPipe, ChildStream::kPipe,
                        ChildStream::kPipe),
            0);
  int closeError = -1;
  EXPECT_EQ(child.communicate(input, out, err, &closeError), 0);
  EXPECT_EQ(closeError, 0);
  int status = -1;
  EXPECT_EQ(child.wait(-1, &status), 0);
  return status;
}

TEST(ChildProcessTest, ExitStatusOfNormalEndsAndSignals) {
  const struct {
    const char* script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 5", 5},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(runShell(c.script, "", &out, &err), c.status) << c.script;
  }
}

TEST(ChildProcessTest, LargeOutputOnBothStreamsAtOnce) {
  std::string out, err;
  const int status = runShell(
      "head -c 4000000 /dev/zero | tr '\\0' o & head -c 3000000 /dev/zero | tr '\\0' e >&2; "
      "wait",
      "", &out, &err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, std::string(4000000, 'o'));
  EXPECT_EQ(err, std::string(3000000, 'e'));
}

TEST(ChildProcessTest, LargeInputEchoedWhileItIsWritten) {
  std::string input;
  for (int i = 0; input.size() < 5000000; ++i) {
    input += "line " + std::to_string(i) + "\n";
  }
  std::string out, err;
  EXPECT_EQ(runShell("cat; cat /dev/null >&2", input, &out, &err), 0);
  EXPECT_EQ(out, input);
  EXPECT_EQ(err, "");
}

TEST(ChildProcessTest, ChildThatStopsReadingInputEndsOnlyTheWriting) {
  std::string out, err;
  EXPECT_EQ(runShell("head -c 10", std::string(5000000, 'x'), &out, &err), 0);
  EXPECT_EQ(out, std::string(10, 'x'));
}

TEST(ChildProcessTest, MissingProgramFailsToStart) {
  for (const std::string program : {"/nonexistent/program", "velkor-no-such-program"}) {
    ChildProcess child;
    EXPECT_EQ(child.start({program}, ChildStream::kNull, ChildStream::kPipe, ChildStream::kPipe),
              ENOENT);
    EXPECT_EQ(child.pid(), -1);
  }
  ChildProcess empty;
  EXPECT_EQ(empty.start({}, ChildStream::kNull, ChildStream::kNull, ChildStream::kNull), EINVAL);
  EXPECT_EQ(platform::errorText(ENOENT), "No such file or directory");
}

TEST(ChildProcessTest, OnlyTheStandardStreamsAreInherited) {
  const int leaked = open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(leaked, 3);
  std::string out, err;
  const std::string fd = std::to_string(leaked);
  runShell("[ -e /proc/$$/fd/" + fd + " ] && echo inherited; [ -e /proc/$$/fd/1 ] && echo own", "",
           &out, &err);
  close(leaked);
  EXPECT_EQ(out, "own\n");
}

TEST(ChildProcessTest, WaitTimesOutThenKillTreeEndsChildAndDescendants) {
  const auto dir = velkor::test::makeTempDir("tree");
  const auto pids = dir / "pids";
  ChildProcess child;
  // One grandchild stays in the child's group; one moves to a session of its own.
  ASSERT_EQ(child.start({"/bin/sh", "-c",
                         "sleep 60 & echo $! > " + pids.string() +
                             "; setsid sleep 60 & echo $! >> " + pids.string() + "; wait"},
                        ChildStream::kNull, ChildStream::kNull, ChildStream::kNull),
            0);
  std::vector<pid_t> grandchildren;
  for (int i = 0; i < 500 && grandchildren.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(pids);
    grandchildren.clear();
    for (pid_t p; in >> p;) {
      grandchildren.push_back(p);
    }
  }
  ASSERT_EQ(grandchildren.size(), 2u);

  int status = -1;
  EXPECT_EQ(child.wait(100, &status), ETIMEDOUT);
  EXPECT_FALSE(isDead(child.pid()));
  EXPECT_EQ(child.killTree(), 0);
  EXPECT_EQ(child.wait(-1, &status), 0);
  EXPECT_EQ(status, 128 + SIGKILL);
  for (pid_t p : grandchildren) {
    EXPECT_TRUE(becomesDead(p)) << p;
  }
}

TEST(ChildProcessTest, ChildLeadsItsOwnProcessGroup) {
  ChildProcess child;
  ASSERT_EQ(
      child.start({"/bin/sleep", "10"}, ChildStream::kNull, ChildStream::kNull, ChildStream::kNull),
      0);
  EXPECT_EQ(getpgid(child.pid()), child.pid());
  EXPECT_NE(getpgid(child.pid()), getpgrp());
  child.killTree();
  int status = 0;
  EXPECT_EQ(child.wait(5000, &status), 0);
}

// A child of a script that moves to a session of its own, started under the supervisor:
// "child=N" on the script's output.
pid_t orphanOf(const std::string& out) {
  const size_t at = out.find("child=");
  return at == std::string::npos ? -1 : static_cast<pid_t>(std::atol(out.c_str() + at + 6));
}

const char kLooseChild[] = "setsid sleep 60 </dev/null >/dev/null 2>&1 & echo child=$!";

// Under the supervisor, what a script leaves behind in other sessions ends at the time
// limit (the script itself reports its end at once) and at killTree.
TEST(ChildProcessTest, SupervisorEndsWhatTheScriptLeavesAtTheLimit) {
  ChildProcess child;
  ASSERT_EQ(child.startSupervised(VELKOR_SCRIPT_SUPERVISOR, 3000, {"/bin/sh", "-c", kLooseChild},
                                  ChildStream::kNull, ChildStream::kPipe, ChildStream::kPipe),
            0);
  std::string out, err;
  int closeError = 0;
  ASSERT_EQ(child.communicate({}, &out, &err, &closeError), 0);
  int status = -1;
  ASSERT_EQ(child.wait(5000, &status), 0);
  EXPECT_EQ(status, 0);
  const pid_t orphan = orphanOf(out);
  ASSERT_GT(orphan, 0) << out << err;
  EXPECT_FALSE(isDead(orphan));
  EXPECT_TRUE(becomesDead(orphan));
}

TEST(ChildProcessTest, SupervisorEndsEverythingAtKillTree) {
  ChildProcess child;
  ASSERT_EQ(
      child.startSupervised(VELKOR_SCRIPT_SUPERVISOR, 0,
                            {"/bin/sh", "-c", "setsid sleep 60 & echo child=$!; exec sleep 60"},
                            ChildStream::kNull, ChildStream::kPipe, ChildStream::kPipe),
      0);
  std::string out, err;
  int closeError = 0;
  EXPECT_EQ(child.communicate({}, &out, &err, &closeError, 1024, 500), ETIMEDOUT);
  const pid_t orphan = orphanOf(out);
  ASSERT_GT(orphan, 0) << out << err;
  int status = -1;
  EXPECT_EQ(child.wait(100, &status), ETIMEDOUT);
  EXPECT_EQ(child.killTree(), 0);
  EXPECT_EQ(child.wait(-1, &status), 0);
  EXPECT_TRUE(isDead(orphan));
}

TEST(ChildProcessTest, WhatTheScriptLeavesOutlivesTheRunObject) {
  pid_t orphan = -1;
  {
    ChildProcess child;
    ASSERT_EQ(child.startSupervised(VELKOR_SCRIPT_SUPERVISOR, 0, {"/bin/sh", "-c", kLooseChild},
                                    ChildStream::kNull, ChildStream::kPipe, ChildStream::kPipe),
              0);
    std::string out, err;
    int closeError = 0;
    ASSERT_EQ(child.communicate({}, &out, &err, &closeError), 0);
    int status = -1;
    ASSERT_EQ(child.wait(5000, &status), 0);
    orphan = orphanOf(out);
    ASSERT_GT(orphan, 0) << out << err;
  }
  // The object is gone, but its reaper keeps the supervisor's socket: without a limit the
  // orphan lives on until this process ends (the player tests show that end).
  EXPECT_FALSE(isDead(orphan));
  kill(orphan, SIGKILL);
}

// Runs `script` under the supervisor; its standard output, or "status N" when it did
// not end with 0.
std::string runSupervised(const std::string& script) {
  ChildProcess child;
  EXPECT_EQ(child.startSupervised(VELKOR_SCRIPT_SUPERVISOR, 10000, {"/bin/sh", "-c", script},
                                  ChildStream::kNull, ChildStream::kPipe, ChildStream::kPipe),
            0);
  std::string out, err;
  int closeError = 0;
  EXPECT_EQ(child.communicate({}, &out, &err, &closeError), 0);
  int status = -1;
  EXPECT_EQ(child.wait(5000, &status), 0);
  return status == 0 ? out : "status " + std::to_string(status);
}

// The children of this process that run the supervisor program and have not ended.
std::vector<pid_t> supervisorChildren() {
  return platform::childrenRunning(
      getpid(), std::filesystem::path(VELKOR_SCRIPT_SUPERVISOR).filename().string());
}

// A supervisor may be started before its run: the run still gets the environment and
// working folder of its start.
TEST(ChildProcessTest, SupervisedRunGetsTheEnvironmentAndFolderOfItsStart) {
  const char kScript[] =
      "printf '%s|%s|%s' \"$VELKOR_RUN_A\" \"${VELKOR_RUN_B-unset}\" \"$(pwd -P)\"";
  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path folder =
      std::filesystem::canonical(velkor::test::makeTempDir("run-folder"));
  setenv("VELKOR_RUN_A", "first", 1);
  setenv("VELKOR_RUN_B", "set", 1);
  EXPECT_EQ(runSupervised(kScript), "first|set|" + before.string());
  setenv("VELKOR_RUN_A", "second", 1);
  unsetenv("VELKOR_RUN_B");
  std::filesystem::current_path(folder);
  const std::string out = runSupervised(kScript);
  std::filesystem::current_path(before);
  unsetenv("VELKOR_RUN_A");
  EXPECT_EQ(out, "second|unset|" + folder.string());
}

// A supervisor that was started ahead and died before its run is replaced by a new one.
TEST(ChildProcessTest, DeadIdleSupervisorIsReplaced) {
  EXPECT_EQ(runSupervised("echo first"), "first\n");
  // The run's own supervisor ends with its script; the one started ahead waits.
  std::vector<pid_t> idle;
  for (int i = 0; i < 500 && (idle = supervisorChildren()).size() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(idle.size(), 1u);
  ASSERT_EQ(kill(idle[0], SIGKILL), 0);
  ASSERT_TRUE(becomesDead(idle[0]));
  EXPECT_EQ(runSupervised("echo again; exit 3"), "status 3");
  EXPECT_EQ(runSupervised("echo third"), "third\n");
  // The dead one was reaped, not left a zombie.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(idle[0])));
}

}  // namespace
