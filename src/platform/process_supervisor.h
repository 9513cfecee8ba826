// The body of the script supervisor, a small program of its own that stands between a
// script run and the script: it makes itself the reaper of every process the script
// leaves behind (a child subreaper), whatever session or group those move to, and ends
// them all at the run's time limit, when its starter asks, or when its starter goes away
// (its control socket closes, as it does when the starting process ends in any way).
//
// Protocol on descriptor 3 (a stream socket to the starter): the supervisor writes
// "exit N\n" once the script has ended (N: its exit code, or 128 + the signal that ended
// it); any byte from the starter, or the socket's end, ends everything.
#pragma once

namespace platform {

// The file name of the supervisor program, beside the player's own files.
inline constexpr char kScriptSupervisorName[] = "Velkor Signage Script Supervisor";

// argv: program, time limit in ms (0: none), "--", the script's arguments. Runs the
// script with the supervisor's standard streams and returns the supervisor's exit code
// (0 once everything has ended; 2 for bad arguments or a script that could not start).
int runProcessSupervisor(int argc, char** argv);

}  // namespace platform
