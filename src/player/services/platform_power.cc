// Sleep prevention has two halves here: the X screensaver suspension keeps the display
// on, the logind inhibitor keeps the system from its idle action (suspend). Each holds
// by an open descriptor, so neither outlives the process, however it ends.
#include "player/services/platform_power.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/logger.h"
#include "platform/display_power.h"
#include "platform/logind_manager.h"
#include "platform/screensaver_suspend.h"

namespace Platform {

namespace {

struct SleepPrevention {
  std::mutex mutex;
  std::unique_ptr<platform::ScreenSaverSuspension> screenSaver;
  int inhibitor = -1;
};

SleepPrevention& sleepPrevention() {
  static SleepPrevention* state = new SleepPrevention();
  return *state;
}

void logDisplayPower(platform::DisplayPowerResult result) {
  switch (result) {
    case platform::DisplayPowerResult::kDone:
      break;
    case platform::DisplayPowerResult::kNoDisplay:
      LOG(WARNING) << "[Platform] no X display for the monitor power";
      break;
    case platform::DisplayPowerResult::kNoDpms:
      LOG(WARNING) << "[Platform] the X server has no DPMS: monitor power unchanged";
      break;
  }
}

}  // namespace

void enableSleepPrevention(ProcessType type) {
  if (type != ProcessType::Browser)
    return;
  SleepPrevention& state = sleepPrevention();
  std::lock_guard lock(state.mutex);
  std::string failures;
  if (!state.screenSaver) {
    auto suspension = std::make_unique<platform::ScreenSaverSuspension>();
    std::string error;
    if (suspension->start(error))
      state.screenSaver = std::move(suspension);
    else
      failures += "display: " + error;
  }
  if (state.inhibitor < 0) {
    platform::LogindError error;
    state.inhibitor = platform::logindInhibit("idle", "Velkor Signage Player",
                                              "Digital signage is playing", "block", error);
    if (state.inhibitor < 0) {
      failures += failures.empty() ? "" : "; ";
      failures += "system: " + (error.name.empty() ? std::string("no system bus") : error.name) +
                  " " + error.message;
    }
  }
  if (failures.empty())
    LOG(INFO) << "[Platform] System/display sleep prevention enabled";
  else
    LOG(WARNING) << "[Platform] SetThreadExecutionState failed to prevent sleep" << failures;
}

void releaseSleepPrevention(ProcessType type) {
  if (type != ProcessType::Browser)
    return;
  SleepPrevention& state = sleepPrevention();
  std::lock_guard lock(state.mutex);
  state.screenSaver.reset();
  if (state.inhibitor >= 0) {
    ::close(state.inhibitor);
    state.inhibitor = -1;
  }
  LOG(INFO) << "[Platform] System/display sleep prevention released";
}

void screenOff() {
  LOG(INFO) << "[Platform] screenOff";
  logDisplayPower(platform::displayPowerOff());
}

void screenOn() {
  LOG(INFO) << "[Platform] screenOn";
  logDisplayPower(platform::displayPowerOn());
}

}  // namespace Platform
