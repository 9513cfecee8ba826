// Stand-in for the player in the monitor tests, installed as "Velkor Signage Player"
// beside a copy of the monitor. Each run takes the next line of "plan.txt" in its own
// folder and performs its steps; it appends one line per run to "launches.txt":
//   pid=<pid> instance=<its instance switch> found=<stopReason at start>
//   args=<arguments, each between [ ]>
// Steps, separated by blanks:
//   savelast          move the stop record to the "last" values (as the player does)
//   start | ping | stop   send "<START", "<PING" or "<STOP" on the monitor pipe
//   pings:N:MS        N pings, MS milliseconds apart
//   sleep:MS          wait
//   await:NAME        wait until the file NAME exists in its folder
//   reason:TEXT       StopReason::set(TEXT)
//   exit:N            exit with code N
//   hang              wait until killed
//   wait-quit         wait for a text starting with ">QUIT", record "clean-quit", exit 0
//                     (the event is "quit" for exactly ">QUIT\n", else "quit-malformed")
// A run without a plan line performs "savelast start wait-quit". Every sent text and the
// quit are appended to "events.txt" as "<pid> <event> <steady-clock ms>". A run whose
// starter (the monitor, or the test) has gone ends at once, so that no run outlives its
// test and talks to the monitor of a later one.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/instance_parameters.h"
#include "common/instance_switch.h"
#include "common/message_pipe.h"
#include "common/settings.h"
#include "common/stop_reason.h"

namespace {

std::string folder;

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void event(const std::string& what) {
  std::ofstream(folder + "/events.txt", std::ios::app)
      << getpid() << ' ' << what << ' ' << nowMs() << '\n';
}

// The plan line for this run: the line after the one the last run took.
std::string takePlanLine() {
  const std::string counterPath = folder + "/plan.counter";
  int index = 0;
  std::ifstream(counterPath) >> index;
  std::ofstream(counterPath, std::ios::trunc) << index + 1;
  std::ifstream plan(folder + "/plan.txt");
  std::string line;
  for (int i = 0; std::getline(plan, line); ++i) {
    if (i == index)
      return line;
  }
  return "savelast start wait-quit";
}

std::string instance;
std::unique_ptr<MessagePipe> monitor_pipe;
pid_t starter = 0;

// Ends the run when the process that started it is gone (it was re-parented).
void endIfOrphaned() {
  if (getppid() != starter)
    _exit(111);
}

// Waits `ms` milliseconds, ending the run if its starter goes meanwhile.
void pauseFor(long long ms) {
  const long long until = nowMs() + ms;
  for (long long now = nowMs(); now < until; now = nowMs()) {
    endIfOrphaned();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50LL, until - now)));
  }
  endIfOrphaned();
}

// The pipe is dialled at its first use, so a plan can start talking late.
MessagePipe& monitorPipe() {
  if (!monitor_pipe)
    monitor_pipe = std::make_unique<MessagePipe>("signage" + instance, false);
  return *monitor_pipe;
}

void sendText(const std::string& text) {
  MessagePipe& pipe = monitorPipe();
  // The monitor's end may attach a moment after the dial returns.
  for (int i = 0; i < 100 && pipe.send(text); ++i)
    pauseFor(20);
  event(text);
}

}  // namespace

int main(int argc, char** argv) {
  starter = getppid();
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  folder = std::string(self, length > 0 ? static_cast<size_t>(length) : 0);
  folder = folder.substr(0, folder.rfind('/'));

  std::ostringstream args;
  for (int i = 1; i < argc; ++i)
    args << '[' << argv[i] << ']';
  // Read as the player reads it.
  instance = InstanceSwitch::read(std::vector<std::string>(argv, argv + argc));
  InstanceParameters::getInstance().set("instance", instance);

  const std::string plan = takePlanLine();
  std::ofstream(folder + "/launches.txt", std::ios::app)
      << "pid=" << getpid() << " instance=" << instance
      << " found=" << Settings::getString("stopReason") << " args=" << args.str() << '\n';

  std::istringstream steps(plan);
  std::string step;
  while (steps >> step) {
    const std::string value = step.substr(step.find(':') + 1);
    if (step == "savelast") {
      StopReason::saveLastStopReason();
    } else if (step == "start") {
      sendText("<START");
    } else if (step == "ping") {
      sendText("<PING");
    } else if (step == "stop") {
      sendText("<STOP");
    } else if (step.rfind("pings:", 0) == 0) {
      const int count = std::stoi(value);
      const int gap = std::stoi(value.substr(value.find(':') + 1));
      for (int i = 0; i < count; ++i) {
        if (i > 0)
          pauseFor(gap);
        sendText("<PING");
      }
    } else if (step.rfind("sleep:", 0) == 0) {
      pauseFor(std::stoi(value));
    } else if (step.rfind("await:", 0) == 0) {
      const std::filesystem::path awaited = std::filesystem::path(folder) / value;
      while (!std::ifstream(awaited))
        pauseFor(50);
    } else if (step.rfind("reason:", 0) == 0) {
      StopReason::set(value, 0);
    } else if (step.rfind("exit:", 0) == 0) {
      return std::stoi(value);
    } else if (step == "hang") {
      while (true)
        pauseFor(1000);
    } else if (step == "wait-quit") {
      std::string text;
      while ((text = monitorPipe().receive()).rfind(">QUIT", 0) != 0)
        pauseFor(50);
      event(text == ">QUIT\n" ? "quit" : "quit-malformed");
      StopReason::set("clean-quit", 0);
      return 0;
    }
  }
  return 0;
}
