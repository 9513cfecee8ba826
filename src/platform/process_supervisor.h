// The body of the script supervisor, a small program of its own that stands between a
// script run and the script: it makes itself the reaper of every process the script
// leaves behind (a child subreaper), whatever session or group those move to, and ends
// them all at the run's time limit, when its starter asks, or when its starter goes away
// (its control socket closes, as it does when the starting process ends in any way).
// A starter may start it before it has a script to run, so that the start costs the run
// nothing; each supervisor serves one run.
//
// Protocol on descriptor 3 (a stream socket to the starter): the starter sends one
// request (encodeSupervisorRequest), with the script's working folder and piped
// standard streams as descriptors; the supervisor writes "exit N\n" once the script has
// ended (N: its exit code, or 128 + the signal that ended it); any byte from the starter
// after the request, or the socket's end, ends everything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The file name of the supervisor program, beside the player's own files.
inline constexpr char kScriptSupervisorName[] = "Velkor Signage Script Supervisor";

// Bits of SupervisorRequest::streams: which standard streams come as descriptors (in
// this order, after the working folder's when `hasFolder`); the others are /dev/null.
inline constexpr unsigned kSupervisorStdin = 1;
inline constexpr unsigned kSupervisorStdout = 2;
inline constexpr unsigned kSupervisorStderr = 4;

// One run asked of the supervisor.
struct SupervisorRequest {
  long long limitMs = 0;                 // time limit from the request's arrival; 0: none
  unsigned streams = 0;                  // kSupervisor* bits
  bool hasFolder = false;                // a descriptor of the working folder comes first
  std::vector<std::string> argv;         // the script's arguments, argv[0] searched in PATH
  std::vector<std::string> environment;  // NAME=VALUE, the script's whole environment
};

// The request as bytes: a 4-byte length (host order), then NUL-ended fields: limit,
// streams, folder flag, argument count, the arguments, the environment entries.
std::string encodeSupervisorRequest(const SupervisorRequest& request);

// Parses the bytes after the length; false when they are not a request.
bool decodeSupervisorRequest(const std::string& bytes, SupervisorRequest* request);

// argv: the program alone. Waits for the request on descriptor 3, runs the script and
// returns the supervisor's exit code (0 once everything has ended, or when the starter
// went away before asking; 2 for bad arguments, a bad request or a script that could not
// start).
int runProcessSupervisor(int argc, char** argv);

}  // namespace platform
