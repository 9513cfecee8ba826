// Sets up the per-process test sandbox before main (see test_env.h).
#include "support/test_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>

namespace velkor::test {
namespace {

std::filesystem::path& root() {
  static std::filesystem::path path;
  return path;
}

void removeSandbox() {
  if (!root().empty() && !getenv("VELKOR_KEEP_TEST_DIRS")) {
    std::error_code ec;
    std::filesystem::remove_all(root(), ec);
  }
}

__attribute__((constructor)) void createSandbox() {
  char tmpl[] = "/tmp/velkor-test-XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    abort();
  }
  root() = tmpl;
  const struct {
    const char* var;
    const char* sub;
  } dirs[] = {{"HOME", "home"},
              {"XDG_CONFIG_HOME", "home/.config"},
              {"XDG_DATA_HOME", "home/.local/share"},
              {"XDG_CACHE_HOME", "home/.cache"},
              {"XDG_RUNTIME_DIR", "run"}};
  for (const auto& d : dirs) {
    auto p = root() / d.sub;
    std::filesystem::create_directories(p);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    setenv(d.var, p.c_str(), 1);
  }
  // No test reaches the machine's system bus (its logind could power the machine off):
  // the address names a socket that does not exist until a test's own bus takes it over.
  const std::string noBus = "unix:path=" + (root() / "no-system-bus").string();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
  atexit(removeSandbox);
}

}  // namespace

const std::filesystem::path& sandboxRoot() {
  return root();
}

std::filesystem::path outputDir() {
  const char* dir = getenv("VELKOR_OUTPUT_DIR");
  return dir ? dir : "";
}

std::filesystem::path sourceDir() {
  const char* dir = getenv("VELKOR_SOURCE_DIR");
  return dir ? dir : "";
}

std::filesystem::path makeTempDir(const std::string& hint) {
  static std::atomic<int> counter{0};
  auto p = root() / ("tmp-" + hint + "-" + std::to_string(counter++));
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace velkor::test
