// Per-test-process sandbox: before any test runs, HOME and the XDG folders point into
// a fresh temporary folder, so the settings store, cache, autostart entries and locks of
// one test executable never meet another's or the user's. The system bus address names a
// socket that does not exist, so only a test's own bus (support/system_bus_fixture.h) is
// ever reached.
#pragma once

#include <filesystem>
#include <string>

namespace velkor::test {

// The sandbox root of this test process (created before main).
const std::filesystem::path& sandboxRoot();

// Folder of the built programs (the CMake output folder), from VELKOR_OUTPUT_DIR.
std::filesystem::path outputDir();

// Root of the source tree, from VELKOR_SOURCE_DIR.
std::filesystem::path sourceDir();

// A new empty folder inside the sandbox, named after `hint`.
std::filesystem::path makeTempDir(const std::string& hint);

}  // namespace velkor::test
