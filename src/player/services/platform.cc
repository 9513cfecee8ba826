// The autostart value lives in a desktop entry; "already set" means the entry is enabled
// and runs exactly our command, so an entry the user switched off is written again.
#include "player/services/platform.h"

#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <system_error>
#include <vector>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/path.h"
#include "common/settings.h"
#include "platform/autostart_entry.h"
#include "platform/machine_facts.h"
#include "platform/randr_screen.h"
#include "platform/user_locale.h"
#include "player/services/gpu_detector.h"

namespace Platform {
namespace {

// A fact cached once it was read non-empty; a failed read logs its name and status.
std::string cachedFact(std::string& cache,
                       const char* valueName,
                       const std::function<platform::FactRead()>& read) {
  if (!cache.empty())
    return cache;
  platform::FactRead fact = read();
  if (!fact.ok) {
    LOG(WARNING) << (std::string("[Platform] failed to read registry ") + valueName +
                     " status=" + std::to_string(fact.status));
    return std::string();
  }
  cache = fact.text;
  return cache;
}

std::string g_hardware, g_manufacturer, g_model;

}  // namespace

std::string autoStartName(const std::string& instance) {
  std::string name = "Velkor Signage";
  if (!instance.empty())
    name += " #" + instance;
  return name;
}

std::string autoStartCommand(const std::string& instance) {
  // Always quoted, like the path in the value text, whatever characters it holds.
  std::string quoted =
      platform::AutostartEntry::quoteExecArgument(Path::getMonitorExePath().string());
  if (quoted.front() != '"')
    quoted = '"' + quoted + '"';
  std::string command = quoted + " --autostarted";
  if (!instance.empty())
    command += " --instance=" + instance;
  return command;
}

void enableAutoStart(bool enable) {
  const std::string instance = InstanceParameters::getInstance().getString("instance");
  LOG(INFO) << "[Platform] enableAutoStart";
  LOG(INFO) << "[Platform] enableAutoStart" << (enable ? 1 : 0) << "instance" << instance;
  const std::string command = autoStartCommand(instance);
  if (platform::AutostartEntry::folder().empty()) {
    LOG(ERROR) << "[Platform] Error opening the registry key";
    return;
  }
  platform::AutostartEntry entry(autoStartName(instance));
  std::string error;
  if (enable) {
    std::string present;
    bool enabled = false;
    if (entry.read(present, enabled, error) == platform::AutostartEntry::Status::kOk && enabled &&
        present == command) {
      LOG(INFO) << "[Platform] AutoStart already set correctly, skipping write";
      return;
    }
    if (entry.write(command, error) == platform::AutostartEntry::Status::kOk)
      LOG(INFO) << "[Platform] AutoStart registry key updated";
    else
      LOG(ERROR) << "[Platform] Error setting the registry key" << error;
    return;
  }
  if (entry.remove(error) == platform::AutostartEntry::Status::kFailed)
    LOG(ERROR) << "[Platform] Error deleting the registry key" << error;
  else
    LOG(INFO) << "[Platform] AutoStart registry key removed";
}

std::string getUserLocale() {
  std::string name = platform::userLocaleName();
  return name.empty() ? "en-US" : name;
}

DesktopGeometry getDesktopGeometry() {
  platform::ScreenRect desktop = platform::virtualDesktop();
  return {desktop.x, desktop.y, desktop.width, desktop.height};
}

bool isPreviousVersionQt() {
  std::string version = Settings::getString("previousVersion");
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < version.size()) {
    size_t dot = version.find('.', start);
    if (dot == std::string::npos) {
      pieces.push_back(version.substr(start));
      break;
    }
    pieces.push_back(version.substr(start, dot - start));
    start = dot + 1;
  }
  uint32_t value = 0;
  const uint32_t weights[3] = {1000000, 1000, 1};
  for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
    const char* text = pieces[i].c_str();
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    if (end == text) {
      LOG(ERROR) << ("long conversion failed for " + pieces[i] + " error on " + end);
      number = 0;
    }
    value += static_cast<uint32_t>(number) * weights[i];
  }
  LOG(INFO) << "[Platform] previous version numeric value is" << static_cast<int32_t>(value);
  return value >= 1 && value <= 10005999;
}

std::string getHardware() {
  return cachedFact(g_hardware, "ProcessorNameString", [] { return platform::processorName(); });
}

std::string getManufacturer() {
  return cachedFact(g_manufacturer, "SystemManufacturer",
                    [] { return platform::firmwareField("sys_vendor"); });
}

std::string getModel() {
  return cachedFact(g_model, "SystemProductName",
                    [] { return platform::firmwareField("product_name"); });
}

std::string getHardwareId() {
  return std::string();
}

std::string getPlatform() {
  return "Windows";
}

std::string getOSVersion() {
  platform::FactRead name = platform::osPrettyName();
  std::string version = name.ok && !name.text.empty() ? name.text : "Linux";
  const std::string machine = platform::machineArchitecture();
  if (machine == "x86_64")
    version += " x86_64";
  else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
    version += " x86";
  return version;
}

uint64_t getSystemUptime() {
  return platform::millisecondsSinceBoot();
}

std::string getExtraDiagnostics() {
  GpuDetector& detector = GpuDetector::instance();
  detector.detect();
  return std::string(63, '-') + "\n" + detector.getGpuInfoText();
}

int32_t nextSidFromQtEvents() {
  LOG(INFO) << "[PlatformRenderer] nextSidFromQtEvents check";
  const std::filesystem::path campaigns = Path::getCampaignsFolderPath();
  const std::filesystem::path database = campaigns / "../events.sqlite";
  LOG(INFO) << "[PlatformRenderer] contentFolder" << campaigns.string();
  LOG(INFO) << "[PlatformRenderer] content" << database.string();
  return nextSidFromQtEvents(database);
}

int32_t nextSidFromQtEvents(const std::filesystem::path& database) {
  int32_t result = -1;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(database, error);
  if (error && status.type() != std::filesystem::file_type::not_found) {
    LOG(WARNING) << "[PlatformRenderer] Cannot tell whether the Qt SQLite file exists:"
                 << database.string() << error.message();
    return -1;
  }
  if (status.type() == std::filesystem::file_type::not_found) {
    LOG(INFO) << "[PlatformRenderer] Qt SQLite file not found at:" << database.string();
    return -1;
  }
  if (isPreviousVersionQt()) {
    LOG(INFO) << "[PlatformRenderer] found Qt events.sqlite file and previous  version is Qt";
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(database.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (opened != SQLITE_OK || !db) {
      LOG(WARNING) << (std::string("[PlatformRenderer] Failed to open Qt SQLite DB: ") +
                       (db ? sqlite3_errmsg(db) : "Database is null"));
      if (db)
        sqlite3_close(db);
      result = 0;
    } else {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db,
                             "SELECT COALESCE((SELECT seq + 1 FROM sqlite_sequence WHERE name = "
                             "'eventlogs'), 1);",
                             -1, &statement, nullptr) != SQLITE_OK) {
        LOG(WARNING) << "[PlatformRenderer] Failed to prepare query:" << sqlite3_errmsg(db);
        result = 0;
      } else if (sqlite3_step(statement) == SQLITE_ROW) {
        result = sqlite3_column_int(statement, 0);
        LOG(INFO) << "[PlatformRenderer] found next sid for events in Qt sqlite file" << result;
      }
      sqlite3_finalize(statement);
      if (sqlite3_close(db) != SQLITE_OK)
        LOG(WARNING) << "[PlatformRenderer] sqlite3_close failed:" << sqlite3_errmsg(db);
      else
        LOG(INFO) << "[PlatformRenderer] sqlite3_close succeeded";
    }
  } else {
    LOG(INFO) << "[PlatformRenderer] Ignoring stale Qt events.sqlite because previous version is "
                 "CEF";
  }
  std::error_code removeError;
  if (std::filesystem::remove(database, removeError))
    LOG(INFO) << ("[PlatformRenderer] Deleted sqlite file successfully: " + database.string());
  else
    LOG(WARNING) << "[PlatformRenderer] Failed to delete file:" << database.string()
                 << ("Reason: " + removeError.message());
  return result;
}

}  // namespace Platform
