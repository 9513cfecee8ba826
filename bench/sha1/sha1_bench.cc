// Hashes a 256 MiB file with Sha1 (read as a binary file stream) and with sha1sum, best of
// three runs each with the file in the page cache, and prints both throughputs and their
// ratio against the target.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/sha1.h"

// main writes one file of random data, then times Sha1 in this process and runSha1sum in a child
// process by turns, keeping the shortest time of each. The speeds are printed only if both sides
// produced the same digest, so a fast but wrong hash gives no result.
extern char** environ;

namespace {

constexpr size_t kFileSize = 256u * 1024 * 1024;
constexpr int kRuns = 3;
constexpr double kTarget = 0.8;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string runSha1sum(const std::string& file) {
  int fds[2];
  if (pipe(fds) != 0)
    return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const char* argv[] = {"sha1sum", file.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "sha1sum", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end before reading, or read would wait forever for an end of
  // file.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
      out.append(buffer, static_cast<size_t>(n));
    int status;
    waitpid(pid, &status, 0);
    // A failed sha1sum yields an empty string, which main treats as a mismatch.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      out.clear();
  }
  close(fds[0]);
  // Keeps the 40 hex digits of the 160-bit digest and drops the file name printed after them.
  return out.substr(0, 40);
}

}  // namespace

int main() {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("velkor-sha1-bench-" + std::to_string(getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(1);
    // 131072 words of 8 bytes are 1 MiB, so 256 rounds fill the file exactly.
    std::vector<uint64_t> chunk(1 << 17);
    for (size_t written = 0; written < kFileSize; written += chunk.size() * 8) {
      for (auto& word : chunk)
        word = random();
      out.write(reinterpret_cast<const char*>(chunk.data()), chunk.size() * 8);
    }
    if (!out) {
      fprintf(stderr, "cannot write %s\n", file.c_str());
      std::filesystem::remove(file);
      return 1;
    }
  }

  double ours = 1e30, theirs = 1e30;
  std::string ourDigest, theirDigest;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    Sha1 sha;
    sha.update(in);
    ourDigest = sha.finalize();
    ours = std::min(ours, seconds(std::chrono::steady_clock::now() - start));

    start = std::chrono::steady_clock::now();
    theirDigest = runSha1sum(file.string());
    theirs = std::min(theirs, seconds(std::chrono::steady_clock::now() - start));
  }
  std::filesystem::remove(file);

  // The empty check matters when both sides fail, since two empty digests would compare equal.
  if (ourDigest.empty() || ourDigest != theirDigest) {
    fprintf(stderr, "digests differ: Sha1 %s, sha1sum %s\n", ourDigest.c_str(),
            theirDigest.c_str());
    return 1;
  }
  const double mib = kFileSize / (1024.0 * 1024.0);
  // Both hash the same size, so the speed ratio is the inverse of the time ratio: 0.5 s against
  // 0.45 s for sha1sum gives 0.9.
  const double ratio = theirs / ours;
  printf("Sha1:    %.0f MiB/s (%.3f s for 256 MiB)\n", mib / ours, ours);
  printf("sha1sum: %.0f MiB/s (%.3f s for 256 MiB)\n", mib / theirs, theirs);
  printf("ratio Sha1/sha1sum: %.2f (target: at least %.1f) %s\n", ratio, kTarget,
         ratio >= kTarget ? "met" : "NOT met");
  // A missed target is only printed; the status is 1 just for an unwritable file or differing
  // digests.
  return 0;
}
