// Settings shared by real processes: values written by one process are read by another
// at once, concurrent writers lose nothing, and the key path follows the instance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/registry_key.h"
#include "support/test_env.h"

// Starts real settings_child processes and checks that they and this process see one consistent
// store. Child wraps such a process with two pipes: a test sends a command with ask(), reads the
// answer line, and ends the process with wait(), which closes its input first. The store is chosen
// by XDG_CONFIG_HOME, which children inherit when they start, so useFreshStore has to come before
// the first Child of a test. The test with four writers finally opens the store with SQLite itself
// to check it from outside.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Points this process and the children it starts from now on at a fresh store.
void useFreshStore(const std::string& hint) {
  setenv("XDG_CONFIG_HOME", velkor::test::makeTempDir(hint).c_str(), 1);
}

// The helper is expected in the same folder as this test program, whatever the working directory
// is.
fs::path childPath() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "settings_child";
}

// A running settings_child: commands go to its standard input, answers come back on its
// standard error, its log lines are dropped.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    // O_CLOEXEC keeps these pipe ends out of other children. Otherwise a second Child would
    // inherit the write end of the first one's input, the first would never see the end of its
    // input, and wait() would hang. The copies made by adddup2 lose the flag and stay open in the
    // child.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    const std::string program = childPath();
    // The pointers lead into `program` and `args`, both of which outlive the posix_spawn call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copies of the child's ends. If out[1] stayed open here, reading after
    // the child's exit would block instead of reporting the end.
    close(in[0]);
    close(out[1]);
    input_ = fdopen(in[1], "w");
    output_ = fdopen(out[0], "r");
  }
  // Collects the child when a failed ASSERT leaves the test early; after an explicit wait() there
  // is nothing left to do.
  ~Child() {
    if (pid_ > 0)
      wait();
  }

  // Sends one command line and returns the answer line.
  std::string ask(const std::string& command) {
    fprintf(input_, "%s\n", command.c_str());
    // The stream to a pipe is buffered, so without the flush the command could stay here while
    // both processes wait for each other.
    fflush(input_);
    return readLine();
  }

  std::string readLine() {
    char line[4096];
    if (!fgets(line, sizeof(line), output_))
      return "<closed>";
    std::string text(line);
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  }

  // Closes its input and returns its exit status (-1 when it did not exit normally).
  int wait() {
    if (input_) {
      // Has to precede waitpid: the end of input is what makes a serving child leave its loop.
      fclose(input_);
      input_ = nullptr;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (output_) {
      fclose(output_);
      output_ = nullptr;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* input_ = nullptr;
  FILE* output_ = nullptr;
};

TEST(SettingsProcessesTest, KeyPathFollowsInstance) {
  struct Case {
    const char* instance;
    const char* path;
  } cases[] = {
      {"", "SOFTWARE\\Velkor Signage\\Velkor Signage Player"},
      {"2", "SOFTWARE\\Velkor Signage #2\\Velkor Signage Player"},
      {"3", "SOFTWARE\\Velkor Signage #3\\Velkor Signage Player"},
      {"8", "SOFTWARE\\Velkor Signage #8\\Velkor Signage Player"},
  };
  for (const auto& c : cases) {
    // The instance is set in a new process for each case. The line is read before wait(), which
    // closes the output.
    Child child({"path", c.instance});
    EXPECT_EQ(child.readLine(), c.path);
    EXPECT_EQ(child.wait(), 0);
  }
}

TEST(SettingsProcessesTest, TwoProcessesSeeEachOthersWritesAtOnce) {
  useFreshStore("two");
  Child a({"serve"}), b({"serve"});
  EXPECT_EQ(b.ask("get shared"), "");
  // The writer changes in each round, so a cached value would show: in round 1, a stale `b` would
  // answer "b0" instead of "a1".
  for (int round = 0; round < 20; ++round) {
    const std::string fromA = "a" + std::to_string(round), fromB = "b" + std::to_string(round);
    ASSERT_EQ(a.ask("set shared " + fromA), "ok");
    ASSERT_EQ(b.ask("get shared"), fromA);
    ASSERT_EQ(b.ask("set shared " + fromB), "ok");
    ASSERT_EQ(a.ask("get shared"), fromB);
  }
  // And this process too, after both.
  ASSERT_EQ(a.ask("set other x1"), "ok");
  EXPECT_EQ(Settings::getString("other"), "x1");
  Settings::setString("other", "x2");
  EXPECT_EQ(b.ask("get other"), "x2");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
}

TEST(SettingsProcessesTest, FourWritersLoseNothingAndLeaveStoreIntact) {
  constexpr int kWriters = 4;
  constexpr int kCount = 10000;
  useFreshStore("four");
  {
    // All the writers are started before the first wait, so that their writes overlap. Their value
    // names differ by id, so a missing value is a lost write and not an overwritten one.
    std::vector<std::unique_ptr<Child>> writers;
    for (int id = 0; id < kWriters; ++id)
      writers.push_back(std::make_unique<Child>(
          std::vector<std::string>{"fill", std::to_string(id), std::to_string(kCount)}));
    for (auto& w : writers)
      EXPECT_EQ(w->wait(), 0);
  }
  platform::RegistryKey key;
  ASSERT_EQ(key.open(Settings::keyPath()), platform::kErrorSuccess);
  int found = 0;
  for (int id = 0; id < kWriters; ++id) {
    for (int i = 0; i < kCount; ++i) {
      const std::string suffix = std::to_string(id) + "-" + std::to_string(i);
      char16_t buffer[64] = {};
      // The size counts bytes and is passed in and out, so it is set anew for each value. The
      // longest text, "v3-9999", needs 16 of the 128 bytes with its terminator.
      uint32_t size = sizeof(buffer);
      if (key.getValue(Settings::widen("p" + suffix), platform::regTypeBit(platform::kRegSz),
                       nullptr, buffer, &size) == platform::kErrorSuccess &&
          Settings::narrow(buffer) == "v" + suffix)
        ++found;
    }
  }
  EXPECT_EQ(found, kWriters * kCount);

  sqlite3* db = nullptr;
  // Opened read-only, so the check cannot change what it examines.
  ASSERT_EQ(sqlite3_open_v2(platform::RegistryKey::storePath().c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM entries", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The loop above would not notice surplus rows; the exact count of 40000 does.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), kWriters * kCount);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
