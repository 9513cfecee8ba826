// Process with real children: captured output and exit statuses, start failures, the
// tree kill on a time-out, scripts run from a private temporary file or from standard
// input, and the Windows command-line split.
#include "common/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "support/log_mark.h"
#include "support/test_env.h"

namespace {

using velkor::test::logMark;
using velkor::test::logSince;

namespace fs = std::filesystem;

// The child's id from the "[Process:<pid>] Started..." line among `lines`; -1 if none.
pid_t startedPid(const std::vector<std::string>& lines) {
  static const std::regex started(R"(^\[INFO\] \[Process:(\d+)\] Started)");
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, started)) {
      return std::stoi(m[1]);
    }
  }
  return -1;
}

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

std::vector<pid_t> readPids(const fs::path& file, size_t count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 500 && pids.size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    pids.clear();
    for (pid_t p; in >> p;) {
      pids.push_back(p);
    }
  }
  return pids;
}

// Points TMPDIR at `dir` for one test, then restores it.
class TempDirScope {
 public:
  explicit TempDirScope(const fs::path& dir) {
    if (const char* old = getenv("TMPDIR")) {
      saved_ = old;
      hadValue_ = true;
    }
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempDirScope() {
    if (hadValue_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::string saved_;
  bool hadValue_ = false;
};

bool isEmptyDir(const fs::path& dir) {
  return fs::is_directory(dir) && fs::directory_iterator(dir) == fs::directory_iterator();
}

TEST(ProcessTest, RunCommandCapturesBothStreamsWhateverTheExitStatus) {
  const size_t mark = logMark();
  std::string out = "before:", err;
  EXPECT_TRUE(Process::runCommand({"/bin/sh", "-c", "printf 'out Grüße'; printf err >&2; exit 5"},
                                  out, err));
  EXPECT_EQ(out, "before:out Grüße");
  EXPECT_EQ(err, "err");
  const auto lines = logSince(mark);
  const std::string t = "[Process:" + std::to_string(startedPid(lines)) + "]";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[INFO] " + t + " Started",
                       "[INFO] " + t + " Process completed, exit status= 5",
                   }));
}

TEST(ProcessTest, ArgumentsReachTheChildUnchanged) {
  std::string out, err;
  EXPECT_TRUE(Process::runCommand({"/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh", "a b",
                                   "\"quoted\"", "back\\", "tab\there", "$HOME;ls", ""},
                                  out, err));
  EXPECT_EQ(out, "[a b][\"quoted\"][back\\][tab\there][$HOME;ls][]");
}

TEST(ProcessTest, RunCommandWithLargeOutputOnBothStreams) {
  std::string out, err;
  EXPECT_TRUE(Process::runCommand(
      {"/bin/sh", "-c",
       "head -c 2000000 /dev/zero | tr '\\0' o & head -c 2000000 /dev/zero | tr '\\0' e >&2; "
       "wait"},
      out, err));
  EXPECT_EQ(out, std::string(2000000, 'o'));
  EXPECT_EQ(err, std::string(2000000, 'e'));
}

TEST(ProcessTest, MissingProgramGivesTheStartError) {
  size_t mark = logMark();
  std::string out, err;
  EXPECT_FALSE(Process::runCommand({"/nonexistent/installer"}, out, err));
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{
                                "[WARNING] [Process] Failed to start process:  No such file or "
                                "directory"}));
  mark = logMark();
  EXPECT_FALSE(Process::runWithTimeout({"/nonexistent/installer", "/S"}, 1000));
  EXPECT_EQ(logSince(mark),
            (std::vector<std::string>{"[INFO] [Process] Starting process with timeout:  1000 ms",
                                      "[WARNING] [Process] Failed to start process, error:  2"}));
  mark = logMark();
  EXPECT_FALSE(Process::runWithTimeout({}, 1000));
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{"[WARNING] [Process] Empty args"}));
}

TEST(ProcessTest, RunCommandLeavesAChildRunningThatOutlivesItsOutput) {
  const size_t mark = logMark();
  std::string out, err;
  EXPECT_TRUE(Process::runCommand(
      {"/bin/sh", "-c", "echo done; exec >/dev/null 2>&1; exec sleep 30"}, out, err));
  EXPECT_EQ(out, "done\n");
  const auto lines = logSince(mark);
  const pid_t pid = startedPid(lines);
  const std::string t = "[Process:" + std::to_string(pid) + "]";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[INFO] " + t + " Started",
                       "[WARNING] " + t +
                           " Process wait returned:  Connection timed out  (continuing anyway)",
                       "[INFO] " + t + " Process completed, exit status= -110",
                   }));
  EXPECT_FALSE(isDead(pid));
  kill(pid, SIGKILL);
  EXPECT_TRUE(becomesDead(pid));
}

TEST(ProcessTest, RunWithTimeoutEndsInTimeWhateverTheExitCode) {
  const struct {
    int timeoutMs;
    const char* script;
    int status;
  } cases[] = {
      {5000, "exit 7", 7},
      {0, "sleep 0.3; exit 0", 0},  // no limit
      {-1, "exit 1", 1},            // no limit
  };
  for (const auto& c : cases) {
    const size_t mark = logMark();
    EXPECT_TRUE(Process::runWithTimeout({"/bin/sh", "-c", c.script}, c.timeoutMs)) << c.script;
    const auto lines = logSince(mark);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[INFO] [Process:" + std::to_string(startedPid(lines)) +
                                "] Process completed, exit status= " + std::to_string(c.status));
  }
}

TEST(ProcessTest, RunWithTimeoutPassesAPathWithBlanksAsOneArgument) {
  const auto dir = velkor::test::makeTempDir("install dir");
  const auto tool = dir / "my installer.sh";
  const auto record = dir / "args";
  {
    std::ofstream f(tool);
    f << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
      << "'\n";
  }
  fs::permissions(tool, fs::perms::owner_all);
  EXPECT_TRUE(Process::runWithTimeout({tool.string(), "/VERYSILENT", "/DIR=C:\\a b"}, 5000));
  std::ifstream in(record);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, tool.string() + "\n/VERYSILENT\n/DIR=C:\\a b\n");
}

TEST(ProcessTest, TimeOutKillsTheChildAndItsDescendants) {
  const auto dir = velkor::test::makeTempDir("timeout");
  const auto pids = dir / "pids";
  const size_t mark = logMark();
  const auto start = std::chrono::steady_clock::now();
  // The grandchildren write their ids: one stays in the child's group, one moves to a
  // session of its own.
  EXPECT_FALSE(
      Process::runWithTimeout({"/bin/sh", "-c",
                               "sleep 30 & echo $! > " + pids.string() +
                                   "; setsid sleep 30 & echo $! >> " + pids.string() + "; wait"},
                              1000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const auto lines = logSince(mark);
  const pid_t pid = startedPid(lines);
  const std::string t = "[Process:" + std::to_string(pid) + "]";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[INFO] [Process] Starting process with timeout:  1000 ms",
                       "[INFO] " + t + " Started",
                       "[WARNING] " + t + " Process timed out after  1000 ms, terminating",
                       "[WARNING] " + t + " Killing process tree of " + std::to_string(pid),
                   }));
  EXPECT_TRUE(isDead(pid));
  const auto grandchildren = readPids(pids, 2);
  ASSERT_EQ(grandchildren.size(), 2u);
  for (pid_t p : grandchildren) {
    EXPECT_TRUE(becomesDead(p)) << p;
  }
}

TEST(ProcessTest, ScriptRunsFromAPrivateFileThatIsRemovedAfterwards) {
  const auto tmp = velkor::test::makeTempDir("script-tmp");
  TempDirScope scope(tmp);
  const std::string script =
      "printf '%s\\n' \"$(basename \"$0\")\" \"$(stat -c %a \"$0\")\" "
      "\"$(stat -c %a \"$(dirname \"$0\")\")\" \"$0\"\n"
      "echo 'Grüße' >&2\n"
      "exit 3\n";
  const size_t mark = logMark();
  std::string out, err;
  EXPECT_TRUE(Process::runScript(script, out, err));
  EXPECT_EQ(err, "Grüße\n");
  std::istringstream lines(out);
  std::string name, fileMode, dirMode, path;
  std::getline(lines, name);
  std::getline(lines, fileMode);
  std::getline(lines, dirMode);
  std::getline(lines, path);
  EXPECT_TRUE(std::regex_match(name, std::regex("script_[0-9a-f]{1,8}\\.sh"))) << name;
  EXPECT_EQ(fileMode, "700");
  EXPECT_EQ(dirMode, "700");
  EXPECT_EQ(fs::path(path).parent_path().parent_path(), tmp);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(isEmptyDir(tmp));

  const auto log = logSince(mark);
  const std::string t = "[Process:" + std::to_string(startedPid(log)) + "]";
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[INFO] [Process] Using temp file " + path,
                     "[INFO] " + t + " Started script execution",
                     "[INFO] " + t + " Script completed, exit status= 3",
                 }));
}

TEST(ProcessTest, ScriptFileHoldsTheScriptByteForByte) {
  TempDirScope scope(velkor::test::makeTempDir("script-bytes"));
  const std::string script = "cat \"$0\"\nexit 0\n# Grüße \x01\t\r\n# last line without end";
  std::string out, err;
  EXPECT_TRUE(Process::runScript(script, out, err));
  EXPECT_EQ(out, script);
  EXPECT_EQ(err, "");
}

TEST(ProcessTest, ScriptFileIsRemovedWhenTheStartFails) {
  const auto tmp = velkor::test::makeTempDir("script-fail");
  TempDirScope scope(tmp);
  // Leave room for three more descriptors: the script file and one pipe, not three pipes.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlim_t limit = 3;
  for (int free = 0;; ++limit) {
    free = 0;
    for (rlim_t fd = 0; fd < limit; ++fd) {
      if (fcntl(static_cast<int>(fd), F_GETFD) < 0) {
        ++free;
      }
    }
    if (free == 3) {
      break;
    }
  }
  rlimit tight = saved;
  tight.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const size_t mark = logMark();
  std::string out, err;
  const bool ok = Process::runScript("echo never", out, err);
  setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_FALSE(ok);
  const auto log = logSince(mark);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("[INFO] [Process] Using temp file ", 0), 0u) << log[0];
  EXPECT_EQ(log[1], "[WARNING] [Process] Failed to start process:  Too many open files");
  EXPECT_TRUE(isEmptyDir(tmp));
}

TEST(ProcessTest, ScriptIsPipedWhenThereIsNoTemporaryFolder) {
  TempDirScope scope(velkor::test::sandboxRoot() / "no-such-folder");
  // More script than a pipe holds, with output all along, so that writing and reading
  // must go on at once.
  std::string script;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    script += "echo 'line " + std::to_string(i) + " Grüße'\n";
    expected += "line " + std::to_string(i) + " Grüße\n";
  }
  script += "echo fin >&2\nexit 4\n";
  const size_t mark = logMark();
  std::string out, err;
  EXPECT_TRUE(Process::runScript(script, out, err));
  EXPECT_EQ(out, expected);
  EXPECT_EQ(err, "fin\n");
  const auto log = logSince(mark);
  const std::string t = "[Process:" + std::to_string(startedPid(log)) + "]";
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[WARNING] [Process] Failed to get temp path, will pipe script",
                     "[INFO] " + t + " Started script execution",
                     "[INFO] " + t + " Script completed, exit status= 4",
                 }));
}

TEST(ProcessTest, RunWithTimeoutGivesTheExitStatus) {
  const struct {
    const char* script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -9 $$", 128 + SIGKILL},
      {"kill -TERM $$", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    int status = -1;
    EXPECT_TRUE(Process::runWithTimeout({"/bin/sh", "-c", c.script}, 5000, &status)) << c.script;
    EXPECT_EQ(status, c.status) << c.script;
  }
}

TEST(ProcessTest, BoundedCommandGivesStatusAndTheEndsOfItsOutput) {
  std::string out, err;
  int status = -1;
  EXPECT_TRUE(Process::runCommand({"/bin/sh", "-c", "printf abcdef; printf xyz >&2; exit 4"}, out,
                                  err, {10000, 3}, &status));
  EXPECT_EQ(out, "def");
  EXPECT_EQ(err, "xyz");
  EXPECT_EQ(status, 4);
  // A command that outlives its output is killed at the limit with what it started.
  const auto dir = velkor::test::makeTempDir("command-limit");
  const auto pids = dir / "pids";
  out.clear();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Process::runCommand({"/bin/sh", "-c",
                                    "echo begun; sleep 60 >/dev/null 2>&1 & echo $! > " +
                                        pids.string() + "; exec >/dev/null 2>&1; wait"},
                                   out, err, {1000, 100}, &status));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(out, "begun\n");
  const auto grandchildren = readPids(pids, 1);
  ASSERT_EQ(grandchildren.size(), 1u);
  EXPECT_TRUE(becomesDead(grandchildren[0]));
}

TEST(ProcessTest, BoundedScriptKeepsTheEndOfEachStream) {
  TempDirScope scope(velkor::test::makeTempDir("script-tail"));
  const struct {
    const char* script;
    size_t keep;
    std::string out;
    std::string err;
  } cases[] = {
      // 300000 bytes of numbered lines: only the last 1000 bytes stay.
      {"i=0; while [ $i -lt 30000 ]; do printf '%09d\\n' $i; i=$((i+1)); done; echo e >&2", 1000,
       "", "e\n"},
      {"printf abc; printf defg >&2", 3, "abc", "efg"},
      {"printf abc", 0, "", ""},
  };
  for (const auto& c : cases) {
    std::string out, err;
    bool timedOut = true;
    EXPECT_TRUE(Process::runScript(c.script, out, err, {60000, c.keep}, &timedOut)) << c.script;
    EXPECT_FALSE(timedOut);
    if (c.keep == 1000) {
      std::string expected;
      for (int i = 29900; i < 30000; ++i) {
        char line[16];
        snprintf(line, sizeof line, "%09d\n", i);
        expected += line;
      }
      EXPECT_EQ(out, expected);
    } else {
      EXPECT_EQ(out, c.out) << c.script;
    }
    EXPECT_EQ(err, c.err) << c.script;
  }
}

TEST(ProcessTest, BoundedScriptIsKilledWithItsDescendantsAtTheLimit) {
  const auto dir = velkor::test::makeTempDir("script-limit");
  TempDirScope scope(dir);
  const auto pids = dir / "pids";
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      // Still writing when time is up; a grandchild keeps the pipes open.
      {"chatty", "sleep 60 & echo $! > " + pids.string() + "; echo begun >&2; yes"},
      // Quiet, its streams closed: the limit falls while waiting for its end.
      {"closed streams", "echo begun >&2; sleep 60 >/dev/null 2>&1 & echo $! > " + pids.string() +
                             "; exec >/dev/null 2>&1; wait"},
  };
  for (const auto& c : cases) {
    fs::remove(pids);
    std::string out, err;
    bool timedOut = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Process::runScript(c.script, out, err, {1000, 4096}, &timedOut)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    EXPECT_TRUE(timedOut) << c.name;
    EXPECT_EQ(err, "begun\n") << c.name;
    EXPECT_LE(out.size(), 4096u) << c.name;
    const auto grandchildren = readPids(pids, 1);
    ASSERT_EQ(grandchildren.size(), 1u) << c.name;
    EXPECT_TRUE(becomesDead(grandchildren[0])) << c.name;
  }
}

// The result goes to `finished` while the script's file is still there, and is the same
// that the call returns; the file and its folder go after.
TEST(ProcessTest, ScriptResultIsPassedOnBeforeTheFileIsRemoved) {
  const auto tmp = velkor::test::makeTempDir("script-finished");
  TempDirScope scope(tmp);
  const struct {
    const char* script;
    int timeoutMs;
    bool ok;
    std::string err;
  } cases[] = {
      {"printf '%s' \"$0\"; echo done >&2; exit 5", -1, true, "done\n"},
      {"printf '%s' \"$0\"; echo begun >&2; exec sleep 60", 500, false, "begun\n"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    int calls = 0;
    bool passed = !c.ok;
    bool fileThere = false;
    std::string outThen, errThen;
    const bool ok =
        Process::runScript(c.script, out, err, {c.timeoutMs, 4096}, nullptr, [&](bool result) {
          ++calls;
          passed = result;
          fileThere = fs::is_regular_file(out);
          outThen = out;
          errThen = err;
        });
    EXPECT_EQ(ok, c.ok) << c.script;
    EXPECT_EQ(calls, 1) << c.script;
    EXPECT_EQ(passed, c.ok) << c.script;
    EXPECT_EQ(fs::path(out).parent_path().parent_path(), tmp) << out;
    EXPECT_TRUE(fileThere) << c.script;
    EXPECT_EQ(outThen, out) << c.script;
    EXPECT_EQ(errThen, c.err) << c.script;
    EXPECT_EQ(err, c.err) << c.script;
    EXPECT_FALSE(fs::exists(out)) << c.script;
    EXPECT_TRUE(isEmptyDir(tmp)) << c.script;
  }
}

TEST(ProcessTest, SplitCommandLineByWindowsRules) {
  const struct {
    std::string text;
    std::vector<std::string> args;
  } cases[] = {
      {"setup.exe /S", {"setup.exe", "/S"}},
      {"\"C:\\Program Files\\App\\uninst.exe\" /S", {"C:\\Program Files\\App\\uninst.exe", "/S"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\\b c\\\\d", {"prog", "a\\b", "c\\\\d"}},
      {"prog \"a\\\"b\"", {"prog", "a\"b"}},
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
      {"prog \"\" x", {"prog", "", "x"}},
      {"prog \"a\"\"b\"", {"prog", "a\"b"}},
      {"prog\t a \t b  ", {"prog", "a", "b"}},
      {"C:\\dir\\prog.exe \"/D=C:\\x y\\\\\"", {"C:\\dir\\prog.exe", "/D=C:\\x y\\"}},
      {"/S", {"/S"}},
      {"prog \"unterminated arg", {"prog", "unterminated arg"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Process::splitCommandLine(c.text), c.args) << c.text;
  }
  const auto self = Process::splitCommandLine("");
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(fs::path(self[0]), fs::canonical("/proc/self/exe"));
}

// Under the supervisor a script's child in a session of its own outlives the run that
// ended before the limit, and ends at the limit.
TEST(ProcessTest, SupervisedScriptChildEndsAtTheLimit) {
  Process::setScriptSupervisor(VELKOR_SCRIPT_SUPERVISOR);
  std::string out, err;
  bool timedOut = true;
  EXPECT_TRUE(Process::runScript("setsid sleep 60 </dev/null >/dev/null 2>&1 & echo child=$!", out,
                                 err, {2000, 4096}, &timedOut));
  Process::setScriptSupervisor({});
  EXPECT_FALSE(timedOut);
  ASSERT_EQ(out.rfind("child=", 0), 0u) << out;
  const pid_t child = static_cast<pid_t>(std::atol(out.c_str() + 6));
  const std::string proc = "/proc/" + std::to_string(child);
  EXPECT_TRUE(fs::exists(proc));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(proc) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(proc));
}

}  // namespace
