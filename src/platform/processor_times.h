// Processor times of the whole system (/proc/stat) and of single processes
// (/proc/PID/stat), in 100-nanosecond units, and the list of running processes with
// their executable names and parents. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// System-wide processor time summed over all processors since boot. `kernel` includes
// `idle`, which counts the time waiting for I/O as idle as well.
struct SystemTimes {
  uint64_t idle = 0;
  uint64_t kernel = 0;
  uint64_t user = 0;
};

// Processor time one process has used since it started.
struct ProcessTimes {
  uint64_t kernel = 0;
  uint64_t user = 0;
};

// A running process as /proc shows it.
struct ProcessEntry {
  uint32_t pid = 0;
  std::string executableName;  // base name of /proc/PID/exe; empty when it cannot be read
};

// Reads the "cpu" line of /proc/stat. False with `error` set to the errno (EINVAL for a
// line that cannot be read) on failure.
bool readSystemTimes(SystemTimes& out, int& error);

// Reads the user and system time of `pid`. False when the process is gone or its stat
// line cannot be read.
bool readProcessTimes(uint32_t pid, ProcessTimes& out);

// Every process in /proc, in ascending id order. Processes whose executable the caller
// may not read are listed with an empty name. False with `error` set when /proc cannot
// be listed.
bool listProcesses(std::vector<ProcessEntry>& out, int& error);

// The parent of `pid`. False when the process is gone.
bool readProcessParent(uint32_t pid, uint32_t& parent);

}  // namespace platform
