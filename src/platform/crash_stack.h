// Stack traces for crash-report events, as lists of frames (oldest call first) with
// the instruction address, the module file and, where the dynamic symbol table names
// it, the function. Built from the running thread or from a crash record of another
// process, whose addresses are mapped onto the same modules loaded here.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace platform {

class CrashStack {
 public:
  // The calling thread's stack without the innermost `skip` frames (this function's
  // own frame is never included). Any thread.
  static nlohmann::json current(int skip, bool symbolize);

  // Frames for return addresses of a crashed process whose memory map was `maps`
  // (the /proc/PID/maps text). Frames before `pc` (the signal handler's own) are
  // dropped when `pc` is among them.
  static nlohmann::json fromRecord(const std::vector<uint64_t>& addresses,
                                   uint64_t pc,
                                   const std::string& maps,
                                   bool symbolize);
};

}  // namespace platform
