// Keeps one program of one instance from running twice in a user's session: a named
// session lock taken at start and held until the process ends. Main thread only, before
// other threads exist and after they have ended.
#pragma once

#include <string>

class SingleInstanceLock {
 public:
  // Takes the lock named `baseName` + "_mutex" and keeps it. False when another process
  // (or an earlier call here) holds it, after the ERROR line; the caller then exits.
  // True otherwise, also when the lock could not be made at all (the run is then
  // unguarded, after a WARNING line).
  static bool lock(const std::string& baseName);
  // Drops the kept lock, if any. Called once at the end of a normal run.
  static void release();
};
