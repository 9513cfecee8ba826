// The silent run of the player's update installer, one of the Platform functions (see
// platform.h): the installer is a program in the file store, run from a checked private
// copy with the installer's silent switches. Any thread; blocks for the whole run.
#pragma once

#include <string>

namespace Platform {

// Longest run of an update installer before its process group is killed.
inline constexpr int kUpdateTimeoutMs = 600000;

// Runs the installer at page path `path` with "/VERYSILENT", "/FORCECLOSEAPPLICATIONS"
// and, for an instance, "/INSTANCE=" and its number. True only when it ran and ended
// within `timeoutMs` with exit code 0; a refused path starts nothing.
bool update(const std::string& path, int timeoutMs = kUpdateTimeoutMs);

}  // namespace Platform
