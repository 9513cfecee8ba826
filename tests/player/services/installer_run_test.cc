// Installers from the file store run as real processes: the test installer is a shell
// script that writes the words it was started with, NUL-separated, to a record file.
// Covers the argument split of the page's text, refused paths (nothing runs), the
// private copy that runs instead of the checked file, exit codes and signals, the
// time-out that kills the installer with its descendants, and the update's switches.
#include "player/services/installer_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/path.h"
#include "player/renderer/file_manager_renderer.h"
#include "player/services/platform_update.h"
#include "support/file_text.h"
#include "support/test_env.h"

namespace {

using velkor::test::readFile;

namespace fs = std::filesystem;

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

bool isGone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (text.empty() || (close != std::string::npos && text[close + 2] == 'Z')) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class InstallerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = Path::getCampaignsFolderPath();
    fs::create_directories(store_);
    ASSERT_EQ(FileManagerRenderer::getRoot(), store_);
    outside_ = velkor::test::makeTempDir("outside");
    record_ = outside_ / "record";
    fs::remove(record_);
    temp_ = velkor::test::makeTempDir("installer-tmp");
    setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override { unsetenv("TMPDIR"); }

  // Writes an installer script at `file` that records "$0" and its arguments, then runs
  // `body` and exits with `code`.
  void writeInstaller(const fs::path& file, int code = 0, const std::string& body = "") {
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    out << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" << record_.string() << "'\n"
        << body << "\nexit " << code << "\n";
    out.close();
    fs::permissions(file, fs::perms::owner_all);
  }

  // Prepares and runs the page path `pagePath` with the page's `arguments` text, as the
  // install request does. The words recorded, or nothing when it did not run.
  std::vector<std::string> install(const std::string& pagePath,
                                   const std::string& arguments,
                                   bool* ok) {
    InstallerRun run;
    *ok = false;
    if (!run.prepare(FileManagerRenderer::resolveLocalPath(pagePath))) {
      return {};
    }
    std::vector<std::string> argv = {run.program().string()};
    for (const auto& a : InstallerRun::splitArguments(arguments)) {
      argv.push_back(a);
    }
    *ok = InstallerRun::run(argv, 60000, "install");
    return splitNul(readFile(record_));
  }

  fs::path store_;
  fs::path outside_;
  fs::path record_;
  fs::path temp_;
};

TEST_F(InstallerRunTest, PageTextSplitsIntoExactArguments) {
  writeInstaller(store_ / "setup" / "setup.sh");
  const struct {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"/S", {"/S"}},
      {"  /S   /D=x  ", {"/S", "/D=x"}},
      {"\"a b\" c", {"a b", "c"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"\"C:\\dir\\\\\" next", {"C:\\dir\\", "next"}},
      {"back\\slash \\\\server", {"back\\slash", "\\\\server"}},
      {"a;touch " + (std::string("/tmp/velkor-never-made")) + " b",
       {"a;touch", "/tmp/velkor-never-made", "b"}},
      {"$(touch /tmp/velkor-never-made) `id`", {"$(touch", "/tmp/velkor-never-made)", "`id`"}},
      {"line\nnext \"tab\there\"", {"line\nnext", "tab\there"}},
      {"\"unclosed quote", {"unclosed quote"}},
      {"'single' quotes", {"'single'", "quotes"}},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const auto words = install("setup/setup.sh", c.text, &ok);
    EXPECT_TRUE(ok) << c.text;
    ASSERT_FALSE(words.empty()) << c.text;
    EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()), c.words) << c.text;
  }
  EXPECT_FALSE(fs::exists("/tmp/velkor-never-made"));
}

TEST_F(InstallerRunTest, RefusedPathsRunNothing) {
  writeInstaller(outside_ / "evil.sh");
  writeInstaller(store_ / "real.sh");
  fs::create_directories(store_ / "folder.sh");
  fs::create_symlink(outside_ / "evil.sh", store_ / "link-out.sh");
  fs::create_symlink(outside_, store_ / "dir-out");
  ASSERT_EQ(mkfifo((store_ / "fifo.sh").c_str(), 0600), 0);
  for (const char* path : {"..", "../outside/evil.sh", "link-out.sh", "dir-out/evil.sh",
                           "folder.sh", "missing.sh", "", "fifo.sh"}) {
    bool ok = true;
    EXPECT_TRUE(install(path, "/S", &ok).empty()) << path;
    EXPECT_FALSE(ok) << path;
    EXPECT_FALSE(fs::exists(record_)) << path;
  }
  // A link that stays inside the store is followed.
  fs::create_symlink("real.sh", store_ / "link-in.sh");
  bool ok = false;
  EXPECT_EQ(install("link-in.sh", "", &ok).size(), 1u);
  EXPECT_TRUE(ok);
}

TEST_F(InstallerRunTest, ThePrivateCopyRunsNotTheCheckedFile) {
  const fs::path original = store_ / "self.sh";
  // The installer rewrites the store's file while it runs: the shell goes on reading
  // the copy it was started from, so "finished" is still reached.
  writeInstaller(original, 0,
                 "printf 'echo swapped >> %s\\n' '" + record_.string() + ".bad' > '" +
                     original.string() + "'\n" + std::string(8192, '#') + "\nprintf finished > '" +
                     record_.string() + ".done'");
  bool ok = false;
  const auto words = install("self.sh", "", &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(words.size(), 1u);
  const fs::path ran = words[0];
  EXPECT_NE(ran, original);
  EXPECT_EQ(ran.filename(), "self.sh");
  EXPECT_EQ(ran.parent_path().parent_path(), temp_);
  EXPECT_FALSE(fs::exists(ran.parent_path()));  // removed after the run
  EXPECT_EQ(readFile(record_.string() + ".done"), "finished");
  EXPECT_FALSE(fs::exists(record_.string() + ".bad"));
}

TEST_F(InstallerRunTest, ExitCodeOtherThanZeroOrASignalFails) {
  const struct {
    int code;
    const char* body;
    bool ok;
  } cases[] = {{0, "", true},
               {3, "", false},
               {1, "", false},
               {0, "kill -9 $$", false},
               {0, "kill -TERM $$", false}};
  for (const auto& c : cases) {
    writeInstaller(store_ / "exit.sh", c.code, c.body);
    bool ok = !c.ok;
    EXPECT_EQ(install("exit.sh", "", &ok).size(), 1u);
    EXPECT_EQ(ok, c.ok) << c.code << " " << c.body;
  }
}

TEST_F(InstallerRunTest, TimeOutKillsTheInstallerAndItsGrandchild) {
  const fs::path pids = outside_ / "pids";
  writeInstaller(
      store_ / "slow.sh", 0,
      "sleep 60 & echo $! > '" + pids.string() + "'\necho $$ >> '" + pids.string() + "'\nwait");
  InstallerRun run;
  ASSERT_TRUE(run.prepare(FileManagerRenderer::resolveLocalPath("slow.sh")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(InstallerRun::run({run.program().string()}, 1000, "install"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  std::ifstream in(pids);
  std::vector<pid_t> found;
  for (pid_t p; in >> p;) {
    found.push_back(p);
  }
  ASSERT_EQ(found.size(), 2u);
  for (pid_t p : found) {
    EXPECT_TRUE(isGone(p)) << p;
  }
}

TEST_F(InstallerRunTest, UpdatePassesTheSilentSwitches) {
  writeInstaller(store_ / "update" / "player-setup.sh");
  const struct {
    const char* instance;
    std::vector<std::string> words;
  } cases[] = {
      {"", {"/VERYSILENT", "/FORCECLOSEAPPLICATIONS"}},
      {"3", {"/VERYSILENT", "/FORCECLOSEAPPLICATIONS", "/INSTANCE=3"}},
  };
  for (const auto& c : cases) {
    InstanceParameters::getInstance().set("instance", c.instance);
    fs::remove(record_);
    EXPECT_TRUE(Platform::update("update/player-setup.sh"));
    const auto words = splitNul(readFile(record_));
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(fs::path(words[0]).filename(), "player-setup.sh");
    EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()), c.words);
  }
  InstanceParameters::getInstance().set("instance", "");
  writeInstaller(store_ / "update" / "failing.sh", 1, "echo 'no disk space' >&2");
  EXPECT_FALSE(Platform::update("update/failing.sh"));
  // The failure's log line holds the end of what the installer wrote.
  bool logged = false;
  for (const auto& entry : Logger::snapshot()) {
    logged = logged || (entry.text.find("[Platform] update returned out:") != std::string::npos &&
                        entry.text.find("no disk space") != std::string::npos);
  }
  EXPECT_TRUE(logged);
  fs::remove(record_);
  EXPECT_FALSE(Platform::update("../outside/record"));
  EXPECT_FALSE(Platform::update("update"));
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
