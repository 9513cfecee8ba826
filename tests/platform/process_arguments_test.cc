// processArguments and ownArguments against real processes: words with blanks, empty
// and non-ASCII words come back exactly as the process was started with them; a process
// that has ended has none.
#include "platform/process_arguments.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process_spawn.h"
#include "support/test_env.h"

namespace {

constexpr char kProbeMarker[] = "--own-arguments-probe";

const std::vector<std::string> kOddWords = {"a b", "", "tab\there", "grüße", "--x=\"y\""};

// Run only as the child of OwnArgumentsAreThoseThisProcessStartedWith: writes what it
// read, each word followed by a NUL, to the file named by the word after the marker.
TEST(ProcessArgumentsTest, OwnArgumentsProbe) {
  const std::vector<std::string> own = platform::ownArguments();
  const auto marker = std::find(own.begin(), own.end(), kProbeMarker);
  if (marker == own.end() || marker + 1 == own.end())
    GTEST_SKIP() << "runs as a child process only";
  std::ofstream out(*(marker + 1), std::ios::binary);
  for (const std::string& word : own)
    out << word << '\0';
}

TEST(ProcessArgumentsTest, OwnArgumentsAreThoseThisProcessStartedWith) {
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string file = (velkor::test::makeTempDir("own-arguments") / "words").string();
  std::vector<std::string> argv{exe, "--gtest_filter=ProcessArgumentsTest.OwnArgumentsProbe",
                                kProbeMarker, file};
  argv.insert(argv.end(), kOddWords.begin(), kOddWords.end());
  platform::SpawnOptions options;
  options.streams[1] = platform::kSpawnNull;
  pid_t pid = -1;
  ASSERT_EQ(platform::spawnProcess(argv, options, pid), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream in(file, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> read;
  for (size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1)
    read.push_back(raw.substr(start, end - start));
  EXPECT_EQ(read, argv);
}

TEST(ProcessArgumentsTest, AnotherProcessesWordsAndNoneOnceItHasEnded) {
  // The child says "ready" after its exec, then waits for its input to close.
  std::vector<std::string> argv{"/bin/sh", "-c", "echo ready; read line", "sh"};
  argv.insert(argv.end(), kOddWords.begin(), kOddWords.end());
  int input[2], output[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  platform::SpawnOptions options;
  options.streams[0] = input[0];
  options.streams[1] = output[1];
  pid_t pid = -1;
  ASSERT_EQ(platform::spawnProcess(argv, options, pid), 0);
  close(input[0]);
  close(output[1]);
  char ready[6] = {};
  ASSERT_EQ(read(output[0], ready, 6), 6);
  EXPECT_EQ(std::string(ready, 6), "ready\n");

  EXPECT_EQ(platform::processArguments(pid), argv);

  // Ended but not yet reaped: a zombie shows no words.
  close(input[1]);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(platform::processArguments(pid).empty());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(output[0]);
}

TEST(ProcessArgumentsTest, NoWordsForAProcessThatDoesNotExist) {
  // Above the kernel's largest process id (4194304), so never a real process.
  EXPECT_TRUE(platform::processArguments(4194305).empty());
}

}  // namespace
