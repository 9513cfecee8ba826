// Process: running outside programs for the platform services: a command with its
// output captured, a command with a time-out that kills its whole process tree, a shell
// script with its output captured, and splitting a command-line text into arguments.
// Free operations without state; each blocks its caller's thread until it is done.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Process {

// Limits of a bounded run.
struct RunBounds {
  int timeoutMs = -1;                    // below 1: no limit
  size_t keepBytes = std::string::npos;  // bytes kept from the end of each stream
};

// Starts `args` (the program first, never through a shell), appends its standard
// output to `out` and standard error to `err` until both close, then waits at most
// 5000 ms for its end (a longer-running child is left running). True when it started
// and its output was read, whatever its exit status.
bool runCommand(const std::vector<std::string>& args, std::string& out, std::string& err);

// As runCommand, within `bounds`: only the last `bounds.keepBytes` bytes of each stream
// are kept while reading, and once `bounds.timeoutMs` have passed the process group and
// everything it started are killed (result false). When the program ended in time,
// `status` gets its exit code (or 128 plus the number of the signal that ended it).
bool runCommand(const std::vector<std::string>& args,
                std::string& out,
                std::string& err,
                const RunBounds& bounds,
                int* status);

// Starts `args` (the program first, never through a shell) with its standard streams on
// /dev/null and waits for it, at most `timeoutMs` (no limit when below 1). True only
// when it ended in time, whatever its exit code. On a time-out the child and every
// process it started are killed and the result is false.
bool runWithTimeout(const std::vector<std::string>& args, int timeoutMs);

// As runWithTimeout; when the process ended in time, `status` gets its exit code (or 128
// plus the number of the signal that ended it).
bool runWithTimeout(const std::vector<std::string>& args, int timeoutMs, int* status);

// Runs `script` with /bin/sh from a new temporary file "script_" + hexadecimal digits +
// ".sh" (mode 0700, in a private folder of the temporary folder), or from standard input
// when that file cannot be made. Appends the script's standard output and error to `out`
// and `err` and waits for its end without limit. True when it ran to its end and was
// waited for, whatever its exit status. The file is removed in every case.
bool runScript(const std::string& script, std::string& out, std::string& err);

// As runScript, within `bounds`: only the last `bounds.keepBytes` bytes of each stream
// are kept while reading, and once `bounds.timeoutMs` have passed the script's process
// group and everything it started are killed; the result is then false, `*timedOut`
// (when given) is set, and `out` and `err` hold the ends read so far.
bool runScript(const std::string& script,
               std::string& out,
               std::string& err,
               const RunBounds& bounds,
               bool* timedOut = nullptr);

// As runScript within `bounds`; `finished` gets the result as soon as it is known, on the
// calling thread, before the run is cleaned up (the script's file and folder removed,
// the child let go), so that a caller can pass the result on meanwhile.
bool runScript(const std::string& script,
               std::string& out,
               std::string& err,
               const RunBounds& bounds,
               bool* timedOut,
               const std::function<void(bool ok)>& finished);

// Runs scripts from now on under the script supervisor program `program` (see
// platform/process_supervisor.h): everything a script starts then ends at the script's
// time limit and when this process ends, whatever session or group it moved to. Without
// it, or when the program is missing (logged), a script's processes are ended through
// its process group and its descendants at the time limit only. Any thread.
void setScriptSupervisor(const std::filesystem::path& program);

// Splits a command-line text by the Windows command-line rules (the first argument by
// the program-name rule, the others with backslash and quote handling). An empty text
// gives one argument: the path of the running program.
std::vector<std::string> splitCommandLine(const std::string& text);

}  // namespace Process
