// Process runs children through the platform layer's ChildProcess. Arguments go to the
// child as an argument vector, so blanks, quotes and backslashes in them reach it
// unchanged. Log lines carry "[Process]" before a child exists and "[Process:<pid>]"
// after it has started.
#include "common/process.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>

#include "common/logger.h"
#include "platform/child_process.h"
#include "platform/known_folders.h"
#include "platform/private_temp_dir.h"

namespace Process {
namespace {

using platform::ChildProcess;
using platform::ChildStream;
using platform::errorText;

constexpr int kDrainedWaitMs = 5000;
const char kShell[] = "/bin/sh";

std::string tag(const ChildProcess& child) {
  return "[Process:" + std::to_string(child.pid()) + "]";
}

std::mutex& supervisorMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::filesystem::path& supervisorProgram() {
  static auto* program = new std::filesystem::path;
  return *program;
}

// The supervisor to run a script under; empty when none is set or it is missing.
std::filesystem::path scriptSupervisor() {
  std::filesystem::path program;
  {
    std::lock_guard<std::mutex> lock(supervisorMutex());
    program = supervisorProgram();
  }
  if (program.empty()) {
    return program;
  }
  if (access(program.c_str(), X_OK) != 0) {
    LOG(WARNING) << "[Process] No script supervisor at" << program.string()
                 << "; what a script leaves behind may outlive it";
    return {};
  }
  return program;
}

// Names inside a private folder need not be unpredictable: one generator, seeded once,
// spares each script a read of the system's entropy source.
std::string randomHex() {
  static auto* mutex = new std::mutex;
  static auto* source = new std::mt19937(std::random_device()());
  uint32_t value = 0;
  {
    std::lock_guard<std::mutex> lock(*mutex);
    value = static_cast<uint32_t>((*source)());
  }
  std::ostringstream hex;
  hex << std::hex << value;
  return hex.str();
}

// Runs `args` (the shell and its script) as `child`, under the script supervisor when
// there is one, writing `input` to it, within `bounds`.
bool runShell(ChildProcess& child,
              const std::vector<std::string>& args,
              std::string_view input,
              std::string& out,
              std::string& err,
              const RunBounds& bounds,
              bool* timedOut) {
  const std::filesystem::path supervisor = scriptSupervisor();
  int rv = supervisor.empty()
               ? child.start(args, ChildStream::kPipe, ChildStream::kPipe, ChildStream::kPipe)
               : child.startSupervised(supervisor, std::max(bounds.timeoutMs, 0), args,
                                       ChildStream::kPipe, ChildStream::kPipe, ChildStream::kPipe);
  if (rv != 0) {
    LOG(WARNING) << "[Process] Failed to start process: " << errorText(rv);
    return false;
  }
  const std::string t = tag(child);
  LOG(INFO) << t + " Started script execution";
  const bool bounded = bounds.timeoutMs > 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(bounds.timeoutMs);
  auto timeUp = [&] {
    LOG(WARNING) << t + " Script timed out after " << bounds.timeoutMs << "ms, terminating";
    child.killTree();
    int ignored = 0;
    child.wait(-1, &ignored);
    if (timedOut) {
      *timedOut = true;
    }
    return false;
  };
  int closeError = 0;
  rv = child.communicate(input, &out, &err, &closeError, bounds.keepBytes,
                         bounded ? bounds.timeoutMs : -1);
  if (closeError != 0) {
    LOG(WARNING) << t + " Error closing shell input: " << errorText(closeError);
  }
  if (rv == ETIMEDOUT && bounded) {
    return timeUp();
  }
  if (rv != 0) {
    LOG(WARNING) << t + " Failed to read output: " << errorText(rv);
    return false;
  }
  int status = 0;
  int waitMs = -1;
  if (bounded) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    waitMs = static_cast<int>(std::max<long>(left, 0));
  }
  rv = child.wait(waitMs, &status);
  if (rv == ETIMEDOUT && bounded) {
    return timeUp();
  }
  if (rv != 0) {
    LOG(WARNING) << t + " Process wait failed: " << errorText(rv);
    return false;
  }
  LOG(INFO) << t + " Script completed, exit status=" << status;
  return true;
}

}  // namespace

bool runCommand(const std::vector<std::string>& args, std::string& out, std::string& err) {
  ChildProcess child;
  int rv = child.start(args, ChildStream::kNull, ChildStream::kPipe, ChildStream::kPipe);
  if (rv != 0) {
    LOG(WARNING) << "[Process] Failed to start process: " << errorText(rv);
    return false;
  }
  const std::string t = tag(child);
  LOG(INFO) << t + " Started";
  int closeError = 0;
  rv = child.communicate({}, &out, &err, &closeError);
  if (rv != 0) {
    LOG(WARNING) << t + " Failed to read output: " << errorText(rv);
    return false;
  }
  int status = 0;
  rv = child.wait(kDrainedWaitMs, &status);
  if (rv != 0) {
    LOG(WARNING) << t + " Process wait returned: " << errorText(rv) << " (continuing anyway)";
    status = -rv;
  }
  LOG(INFO) << t + " Process completed, exit status=" << status;
  return true;
}

bool runCommand(const std::vector<std::string>& args,
                std::string& out,
                std::string& err,
                const RunBounds& bounds,
                int* status) {
  ChildProcess child;
  int rv = child.start(args, ChildStream::kNull, ChildStream::kPipe, ChildStream::kPipe);
  if (rv != 0) {
    LOG(WARNING) << "[Process] Failed to start process: " << errorText(rv);
    return false;
  }
  const std::string t = tag(child);
  LOG(INFO) << t + " Started";
  const bool bounded = bounds.timeoutMs > 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(bounds.timeoutMs);
  int closeError = 0;
  rv = child.communicate({}, &out, &err, &closeError, bounds.keepBytes,
                         bounded ? bounds.timeoutMs : -1);
  if (rv == 0) {
    int waitMs = -1;
    if (bounded) {
      waitMs =
          static_cast<int>(std::max<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count(),
                                          0));
    }
    rv = child.wait(waitMs, status);
  }
  if (rv == ETIMEDOUT && bounded) {
    LOG(WARNING) << t + " Process timed out after " << bounds.timeoutMs << "ms, terminating";
    child.killTree();
    int ignored = 0;
    child.wait(-1, &ignored);
    return false;
  }
  if (rv != 0) {
    LOG(WARNING) << t + " Failed to run: " << errorText(rv);
    return false;
  }
  LOG(INFO) << t + " Process completed, exit status=" << *status;
  return true;
}

bool runWithTimeout(const std::vector<std::string>& args, int timeoutMs) {
  int status = 0;
  return runWithTimeout(args, timeoutMs, &status);
}

bool runWithTimeout(const std::vector<std::string>& args, int timeoutMs, int* status) {
  if (args.empty()) {
    LOG(WARNING) << "[Process] Empty args";
    return false;
  }
  if (timeoutMs > 0) {
    LOG(INFO) << "[Process] Starting process with timeout: " << timeoutMs << "ms";
  }
  ChildProcess child;
  int rv = child.start(args, ChildStream::kNull, ChildStream::kNull, ChildStream::kNull);
  if (rv != 0) {
    LOG(WARNING) << "[Process] Failed to start process, error: " << rv;
    return false;
  }
  const std::string t = tag(child);
  LOG(INFO) << t + " Started";
  rv = child.wait(timeoutMs > 0 ? timeoutMs : -1, status);
  if (rv == ETIMEDOUT) {
    LOG(WARNING) << t + " Process timed out after " << timeoutMs << "ms, terminating";
    LOG(WARNING) << t + " Killing process tree of" << child.pid();
    child.killTree();
    child.wait(-1, status);
    return false;
  }
  if (rv != 0) {
    LOG(WARNING) << t + " waitpid failed: " << errorText(rv);
    return false;
  }
  LOG(INFO) << t + " Process completed, exit status=" << *status;
  return true;
}

bool runScript(const std::string& script, std::string& out, std::string& err) {
  return runScript(script, out, err, RunBounds());
}

bool runScript(const std::string& script,
               std::string& out,
               std::string& err,
               const RunBounds& bounds,
               bool* timedOut) {
  return runScript(script, out, err, bounds, timedOut, nullptr);
}

bool runScript(const std::string& script,
               std::string& out,
               std::string& err,
               const RunBounds& bounds,
               bool* timedOut,
               const std::function<void(bool ok)>& finished) {
  if (timedOut) {
    *timedOut = false;
  }
  // Removes the script file and its folder when the run is over, however it ended.
  platform::PrivateTempDir folder;
  std::filesystem::path file;
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec || temp.empty()) {
    LOG(WARNING) << "[Process] Failed to get temp path, will pipe script";
  } else if (folder.create(temp, "velkor-script-") != 0) {
    LOG(WARNING) << "[Process] Failed to create .sh file, will pipe script";
  } else {
    file = folder.path() / ("script_" + randomHex() + ".sh");
    LOG(INFO) << "[Process] Using temp file" << file.string();
    std::string stage;
    if (platform::writeNewFile(file, script, 0700, &stage) != 0) {
      if (stage == "create") {
        LOG(WARNING) << "[Process] Failed to create .sh file, will pipe script";
      } else {
        LOG(WARNING) << "[Process] Failed to write to .sh file, will pipe script";
        std::filesystem::remove(file, ec);
      }
      file.clear();
    }
  }
  const bool piped = file.empty();
  const std::vector<std::string> args = {kShell, piped ? std::string("-s") : file.string()};

  ChildProcess child;
  const bool ok = runShell(child, args, piped ? std::string_view(script) : std::string_view(), out,
                           err, bounds, timedOut);
  if (finished) {
    finished(ok);
  }
  return ok;
}

void setScriptSupervisor(const std::filesystem::path& program) {
  std::lock_guard<std::mutex> lock(supervisorMutex());
  supervisorProgram() = program;
}

std::vector<std::string> splitCommandLine(const std::string& text) {
  std::vector<std::string> args;
  if (text.empty()) {
    const std::filesystem::path self = platform::executablePath();
    if (!self.empty()) {
      args.push_back(self.string());
    }
    return args;
  }
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  const size_t n = text.size();

  // The program name: up to the closing quote when it opens with one, else up to the
  // first blank; backslashes are plain characters here.
  std::string first;
  if (text[0] == '"') {
    const size_t close = text.find('"', 1);
    first = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    i = close == std::string::npos ? n : close + 1;
  } else {
    while (i < n && !isBlank(text[i])) {
      first += text[i++];
    }
  }
  args.push_back(first);

  while (true) {
    while (i < n && isBlank(text[i])) {
      ++i;
    }
    if (i >= n) {
      break;
    }
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(text[i]))) {
      if (text[i] == '\\') {
        size_t slashes = 0;
        while (i < n && text[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && text[i] == '"') {
          // 2k backslashes before a quote give k and the quote delimits; 2k+1 give k
          // and a literal quote.
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (text[i] == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          // A doubled quote inside quotes is one literal quote.
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg += text[i++];
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace Process
