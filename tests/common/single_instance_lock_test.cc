/*
 * Tests that a named lock admits one holder at a time, mostly between real processes. Holder
 * starts the lock_holder program and reads its output lines to learn when the lock is held or
 * released, while tryLock runs the same program for one short attempt that refused then judges. A
 * test has to wait for the holder's line before it tries the name, or the attempt could come
 * before the lock is taken. The last two tests take the lock inside the test process itself and
 * therefore release it before they end.
 */
#include "common/single_instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/run_child.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

const char kRefusedLine[] =
    "[ERROR] [SingleInstanceLock] another instance is already running. Exiting now.";

// Names unique to this test process, in the form the programs use.
std::string lockName(const std::string& instance, const std::string& program) {
  // In process 1234, instance "2" of "monitor" gives "velkor-signage-test1234#2-monitor"; an empty
  // instance leaves out the "#" part.
  std::string name = "velkor-signage-test" + std::to_string(getpid());
  if (!instance.empty())
    name += "#" + instance;
  return name + "-" + program;
}

// A lock_holder process kept running, with pipes to its standard input and output.
class Holder {
 public:
  Holder(const std::string& name,
         const std::string& mode,
         const std::vector<std::string>& env = {}) {
    int in[2], out[2];
    // O_CLOEXEC keeps these descriptors out of started programs; the copies made by dup2 below do
    // not carry the flag and survive. If the child inherited the write end of its own input, it
    // would never see that input end.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      // Compares the names including the "=", so for "XDG_RUNTIME_DIR=/x" the first 16 characters
      // must match. An inherited entry that is overridden is dropped, so the child gets one value
      // for the name.
      for (const auto& o : env)
        replaced |= entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
      if (!replaced)
        envStrings.push_back(entry);
    }
    for (const auto& e : env)
      envStrings.push_back(e);
    // The pointers refer to the strings' own storage, so envStrings must be complete before the
    // first one is taken; a later push_back could move the strings.
    std::vector<char*> envp;
    for (auto& e : envStrings)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {LOCK_HOLDER, name.c_str(), mode.c_str(), nullptr};
    EXPECT_EQ(
        posix_spawn(&pid_, LOCK_HOLDER, &actions, nullptr, const_cast<char**>(argv), envp.data()),
        0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept out[1] open, reading would not report the
    // end of output after the child has gone.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Holder() {
    killNow();
    if (stdin_ >= 0)
      close(stdin_);
    close(stdout_);
  }

  // Reads output until a line starting with `prefix` arrives (10 s at most); the rest of
  // that line, or "<absent>" when the output ended or the time ran out.
  std::string waitFor(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::string value = velkor::test::lineValue(out_, prefix);
      // A value counts only once its newline has arrived; otherwise "probe-child=12" could be
      // taken from a half-read "probe-child=1234".
      if (value != "<absent>" && out_.find('\n', out_.find(prefix)) != std::string::npos)
        return value;
      // The deadline is fixed at the start, so output arriving in small portions does not extend
      // the wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      struct pollfd p = {stdout_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
        return "<absent>";
      char buffer[4096];
      ssize_t n = read(stdout_, buffer, sizeof(buffer));
      if (n <= 0)
        return "<absent>";
      // Text is kept after a match, so a later call also finds a line that arrived together with
      // an earlier one.
      out_.append(buffer, static_cast<size_t>(n));
    }
  }
  void closeInput() {
    close(stdin_);
    // Marks the descriptor as closed, so the destructor does not close a number that may be in use
    // again.
    stdin_ = -1;
  }
  // kill -9 and reap; returns the signal that ended it.
  int killNow() {
    if (pid_ <= 0)
      return 0;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a second call, such as the one from the destructor, return 0 at once. The old number
    // could by then belong to another process.
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  const std::string& output() const { return out_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string out_;
};

velkor::test::ChildResult tryLock(const std::string& name) {
  return velkor::test::runChild(LOCK_HOLDER, {name, "try"});
}

bool refused(const velkor::test::ChildResult& r) {
  // Exit code 1 alone could have another cause, so both output lines are required as well.
  return r.exitCode == 1 && r.out.find(kRefusedLine) != std::string::npos &&
         r.out.find("probe-refused") != std::string::npos;
}

TEST(SingleInstanceLockTest, SecondStartIsRefusedAndKillFreesTheLock) {
  const std::string name = lockName("", "player");
  Holder first(name, "hold");
  ASSERT_NE(first.waitFor("probe-held"), "<absent>");

  auto second = tryLock(name);
  EXPECT_TRUE(refused(second)) << second.out;
  // The first holder keeps running and keeps the lock.
  EXPECT_TRUE(refused(tryLock(name)));

  // SIGKILL leaves the holder no chance to clean up, so the lock has to come free through the end
  // of the process. killNow also reaps it, so it is gone before the next attempt.
  EXPECT_EQ(first.killNow(), SIGKILL);
  auto after = tryLock(name);
  EXPECT_EQ(after.exitCode, 0) << after.out;
  EXPECT_EQ(after.out.find(kRefusedLine), std::string::npos);
}

TEST(SingleInstanceLockTest, ReleaseFreesTheLockWhileTheHolderLives) {
  const std::string name = lockName("2", "monitor");
  Holder holder(name, "hold");
  ASSERT_NE(holder.waitFor("probe-held"), "<absent>");
  EXPECT_TRUE(refused(tryLock(name)));
  holder.closeInput();
  ASSERT_NE(holder.waitFor("probe-released"), "<absent>");
  EXPECT_EQ(tryLock(name).exitCode, 0);
}

TEST(SingleInstanceLockTest, InstancesAndProgramsRunSideBySide) {
  const std::vector<std::string> names = {lockName("", "player"), lockName("2", "player"),
                                          lockName("3", "player"), lockName("3", "monitor")};
  // Held by pointer because a copied Holder would kill and close the same process and pipes twice.
  std::vector<std::unique_ptr<Holder>> holders;
  for (const auto& name : names) {
    holders.push_back(std::make_unique<Holder>(name, "hold"));
    EXPECT_NE(holders.back()->waitFor("probe-held"), "<absent>") << name;
  }
  for (const auto& name : names)
    EXPECT_TRUE(refused(tryLock(name))) << name;
}

TEST(SingleInstanceLockTest, ChildrenOfTheHolderDoNotKeepTheLock) {
  const std::string name = lockName("4", "player");
  Holder holder(name, "spawn");
  const std::string childText = holder.waitFor("probe-child=");
  ASSERT_NE(childText, "<absent>");
  ASSERT_NE(holder.waitFor("probe-held"), "<absent>");
  const pid_t child = std::stoi(childText);

  holder.killNow();
  // Signal 0 delivers nothing and only checks that the process exists. A child that had already
  // ended would make the next attempt prove nothing.
  EXPECT_EQ(kill(child, 0), 0) << "the holder's child should still run";
  auto after = tryLock(name);
  EXPECT_EQ(after.exitCode, 0) << after.out;
  kill(child, SIGKILL);
}

TEST(SingleInstanceLockTest, AnotherSessionHasItsOwnLock) {
  const std::string name = lockName("", "player");
  Holder mine(name, "hold");
  ASSERT_NE(mine.waitFor("probe-held"), "<absent>");
  const fs::path otherRuntime = velkor::test::makeTempDir("other-session");
  fs::permissions(otherRuntime, fs::perms::owner_all);
  // Both holders use the same name and differ only in their runtime folder.
  Holder other(name, "hold", {"XDG_RUNTIME_DIR=" + otherRuntime.string()});
  EXPECT_NE(other.waitFor("probe-held"), "<absent>") << other.output();
}

TEST(SingleInstanceLockTest, SameProcessTakingTheNameAgainIsRefused) {
  const std::string name = lockName("5", "player");
  ASSERT_TRUE(SingleInstanceLock::lock(name));
  EXPECT_FALSE(SingleInstanceLock::lock(name));
  // Seen from another process, the lock is still held, so the refused second call did not drop the
  // first one.
  EXPECT_TRUE(refused(tryLock(name)));
  SingleInstanceLock::release();
  EXPECT_EQ(tryLock(name).exitCode, 0);
  SingleInstanceLock::release();  // nothing left to release
}

TEST(SingleInstanceLockTest, UnusableLockFolderRunsUnguarded) {
  // A regular file stands where the folder should be, so no lock file can be created below it;
  // lock is still expected to return true.
  const fs::path notAFolder = velkor::test::sandboxRoot() / "runtime-file";
  { std::ofstream(notAFolder) << "x"; }
  // Copied into a string because setenv may invalidate the pointer getenv returned. The variable
  // must be set here, as a string cannot be built from null.
  const std::string saved = getenv("XDG_RUNTIME_DIR");
  setenv("XDG_RUNTIME_DIR", notAFolder.c_str(), 1);
  EXPECT_TRUE(SingleInstanceLock::lock(lockName("6", "player")));
  setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  SingleInstanceLock::release();
}

}  // namespace
