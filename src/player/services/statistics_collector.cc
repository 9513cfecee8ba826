// The statistics of cef.stats from the Linux facilities in src/platform: /proc for
// processor times and memory, statvfs for storage, rtnetlink for routes, counters and
// adapters, nl80211 for Wi-Fi connections.
#include "player/services/statistics_collector.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "common/logger.h"
#include "common/path.h"
#include "platform/memory_status.h"
#include "platform/netlink_route.h"
#include "platform/processor_times.h"
#include "platform/volume_space.h"
#include "platform/wifi_link.h"

#ifndef VELKOR_SERVICE_API_HOST
#define VELKOR_SERVICE_API_HOST ""
#endif

namespace {

// The renderer process's previous interface counters, shared by all its collectors.
bool g_previous_counters_valid = false;
uint64_t g_previous_received = 0;
uint64_t g_previous_sent = 0;

// WebKit's own processes (web, network, GPU) carry this prefix in their executable name.
constexpr std::string_view kEngineProcessPrefix = "WebKit";

uint64_t growth(uint64_t now, uint64_t before) {
  return now > before ? now - before : 0;
}

std::string formatMac(const std::vector<unsigned char>& hardware) {
  unsigned char bytes[6] = {};
  for (size_t i = 0; i < 6 && i < hardware.size(); ++i)
    bytes[i] = hardware[i];
  char text[18];
  snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1], bytes[2],
           bytes[3], bytes[4], bytes[5]);
  return text;
}

}  // namespace

StatisticsCollector::StatisticsCollector() {
  LOG(INFO) << "[StatisticsCollector] initStats";
}

StatisticsCollector::~StatisticsCollector() {
  LOG(INFO) << "[StatisticsCollector] shutdownStats";
}

int32_t StatisticsCollector::rssiFromSignalQuality(uint32_t quality) {
  if (quality == 0)
    return -100;
  if (quality >= 100)
    return -50;
  return static_cast<int32_t>(quality / 2) - 100;
}

std::string StatisticsCollector::serviceApiHost() {
  const char* value = getenv(kServiceApiHostVariable);
  if (value != nullptr && *value != '\0')
    return value;
  return VELKOR_SERVICE_API_HOST;
}

std::vector<uint32_t> StatisticsCollector::getProcessIdsByName(const std::string& name) {
  std::vector<platform::ProcessEntry> processes;
  int error = 0;
  std::vector<uint32_t> ids;
  if (!platform::listProcesses(processes, error))
    return ids;
  for (const platform::ProcessEntry& process : processes) {
    if (process.executableName == name)
      ids.push_back(process.pid);
  }
  return ids;
}

std::vector<uint32_t> StatisticsCollector::signageProcessIds() {
  std::vector<platform::ProcessEntry> processes;
  int error = 0;
  std::vector<uint32_t> ids;
  if (!platform::listProcesses(processes, error))
    return ids;
  std::set<uint32_t> players;
  for (const platform::ProcessEntry& process : processes) {
    if (process.executableName == kPlayerExecutableName) {
      players.insert(process.pid);
      ids.push_back(process.pid);
    }
  }
  for (const platform::ProcessEntry& process : processes) {
    if (process.executableName == kMonitorExecutableName)
      ids.push_back(process.pid);
  }
  // An engine process counts when a player is among its ancestors (directly, or through
  // a sandbox launcher).
  for (const platform::ProcessEntry& process : processes) {
    if (players.empty() ||
        process.executableName.compare(0, kEngineProcessPrefix.size(), kEngineProcessPrefix) != 0)
      continue;
    uint32_t at = process.pid;
    for (int depth = 0; depth < 16 && platform::readProcessParent(at, at) && at > 1; ++depth) {
      if (players.count(at) != 0) {
        ids.push_back(process.pid);
        break;
      }
    }
  }
  return ids;
}

CpuStats StatisticsCollector::getCPUStats() {
  LOG(INFO) << "[StatisticsCollector] getCPUStats";
  platform::SystemTimes system;
  int error = 0;
  if (!platform::readSystemTimes(system, error)) {
    LOG(WARNING) << "[StatisticsCollector] GetSystemTimes failed" << error;
    return {};
  }

  uint64_t applicationTime = 0;
  std::map<uint32_t, ProcessTimes> processTimes;
  for (uint32_t pid : signageProcessIds()) {
    platform::ProcessTimes times;
    if (!platform::readProcessTimes(pid, times))
      continue;
    auto previous = previous_process_times_.find(pid);
    if (previous != previous_process_times_.end()) {
      applicationTime += growth(times.kernel, previous->second.kernel);
      applicationTime += growth(times.user, previous->second.user);
    }
    processTimes[pid] = {times.kernel, times.user};
  }

  // A collector's first sample only sets its starting point, also when an earlier
  // collector of the process has sampled before (a page that reloaded).
  if (!has_previous_sample_) {
    previous_idle_time_ = system.idle;
    previous_kernel_time_ = system.kernel;
    previous_user_time_ = system.user;
    previous_process_times_ = std::move(processTimes);
    has_previous_sample_ = true;
    return {};
  }

  const uint64_t idle = growth(system.idle, previous_idle_time_);
  const uint64_t kernel = growth(system.kernel, previous_kernel_time_);
  const uint64_t user = growth(system.user, previous_user_time_);
  const uint64_t busy = user + growth(kernel, idle);
  previous_idle_time_ = system.idle;
  previous_kernel_time_ = system.kernel;
  previous_user_time_ = system.user;
  previous_process_times_ = std::move(processTimes);

  const uint64_t total = idle + busy;
  if (total == 0)
    return {};
  CpuStats stats;
  stats.app = std::min<uint64_t>(applicationTime * 100 / total, 100);
  uint64_t other = busy > applicationTime ? (busy - applicationTime) * 100 / total : 0;
  other = std::min<uint64_t>(other, 100);
  if (stats.app + other > 100)
    other = 100 - stats.app;
  stats.used = other;
  return stats;
}

MemoryStats StatisticsCollector::getMemoryStats() {
  LOG(INFO) << "[StatisticsCollector] getMemoryStats";
  platform::MemoryStatus status;
  int error = 0;
  MemoryStats stats;
  if (!platform::readMemoryStatus(status, error)) {
    LOG(WARNING) << "[StatisticsCollector] GlobalMemoryStatusEx failed " << error;
    return stats;
  }
  LOG(INFO) << "[StatisticsCollector] Memory status";
  stats.free = status.availableBytes >> 20;
  stats.used = (status.totalBytes >> 20) - std::min(stats.free, status.totalBytes >> 20);
  return stats;
}

StorageStats StatisticsCollector::getStorageStats() {
  LOG(INFO) << "[StatisticsCollector] getStorageStats";
  const std::filesystem::path folder = Path::getCacheFolderPath();
  platform::VolumeSpace space;
  int error = 0;
  if (!platform::readVolumeSpace(folder, space, error)) {
    LOG(WARNING) << "[StatisticsCollector] error getting space info from " << folder.string() << " "
                 << "system:" + std::to_string(error);
    space.totalBytes = space.freeBytes = space.availableBytes = UINT64_MAX;
  }
  StorageStats stats;
  stats.used = (space.totalBytes - space.availableBytes) >> 20;
  stats.total = space.totalBytes >> 20;
  stats.kind = "internal";
  stats.path = folder.string();
  return stats;
}

NetworkStats StatisticsCollector::getNetworkStats() {
  LOG(INFO) << "[StatisticsCollector] getNetworkStats";
  NetworkStats stats;
  const std::string host = serviceApiHost();
  in_addr destination{};
  switch (platform::lookupIPv4Address(host, destination)) {
    case platform::HostLookup::kFailed:
      fputs("[StatisticsCollector] getaddrinfo failed", stderr);
      return stats;
    case platform::HostLookup::kNoAddress:
      LOG(WARNING) << "No addresses found for " << host;
      return stats;
    case platform::HostLookup::kFound:
      break;
  }
  int index = 0, error = 0;
  if (!platform::routeInterfaceIndex(destination, index, error)) {
    LOG(WARNING) << "[StatisticsCollector] GetBestInterface failed";
    return stats;
  }
  platform::NetworkLink link;
  if (!platform::readNetworkLink(index, link, error) || !link.hasCounters) {
    LOG(WARNING) << "[StatisticsCollector] GetIfEntry failed";
    // Without counters there is nothing to compare the next sample with: it starts anew
    // instead of reporting the whole counters as traffic.
    g_previous_counters_valid = false;
    return stats;
  }
  LOG(INFO) << "[StatisticsCollector] collect network stats for" << link.name;
  if (g_previous_counters_valid) {
    stats.in = growth(link.receivedOctets, g_previous_received) >> 10;
    stats.out = growth(link.sentOctets, g_previous_sent) >> 10;
  }
  g_previous_received = link.receivedOctets;
  g_previous_sent = link.sentOctets;
  g_previous_counters_valid = true;
  return stats;
}

std::map<std::string, NetworkInterfaceInfo> StatisticsCollector::getNetworkInterfaces() {
  LOG(INFO) << "[StatisticsCollector] getNetworkInterfaces";
  std::map<std::string, NetworkInterfaceInfo> adapters;
  std::vector<platform::NetworkLink> links;
  std::vector<platform::NetworkAddress> addresses;
  int error = 0;
  if (!platform::listNetworkLinks(links, error) ||
      !platform::listNetworkAddresses(addresses, error)) {
    LOG(WARNING) << "[StatisticsCollector] GetAdaptersAddresses failed with error: " << error;
    return adapters;
  }

  // Opened at the first Wi-Fi adapter only: most machines have none.
  std::optional<platform::WifiLink> wifi;
  bool wifiOpen = false;
  int ethernetCount = 0, wirelessCount = 0;
  for (const platform::NetworkLink& link : links) {
    if (!link.ethernet)
      continue;
    NetworkInterfaceInfo info;
    info.mac = formatMac(link.hardware);
    info.status = link.up ? 1 : 0;
    for (const platform::NetworkAddress& address : addresses) {
      if (address.index != link.index)
        continue;
      if (address.family == AF_INET)
        info.inet = address.text;
      else if (address.family == AF_INET6)
        info.inet6 = address.text;
    }
    if (info.inet.compare(0, 7, "169.254") == 0)
      continue;
    if (!platform::isWirelessInterface(link.name)) {
      info.kind = "Ethernet";
      adapters["eth" + std::to_string(ethernetCount++)] = std::move(info);
      continue;
    }
    info.kind = "Wireless";
    if (!wifi) {
      wifi.emplace();
      int wifiError = 0;
      wifiOpen = wifi->open(wifiError);
      if (!wifiOpen)
        LOG(WARNING) << "[StatisticsCollector] WlanOpenHandle failed with error: " << wifiError;
    }
    if (wifiOpen) {
      if (std::optional<platform::WifiConnection> connection = wifi->connection(link.index)) {
        info.ssid = connection->ssid;
        if (connection->signalDbm)
          info.rssi = rssiFromSignalQuality(platform::signalQualityFromDbm(*connection->signalDbm));
      }
    }
    adapters["wlan" + std::to_string(wirelessCount++)] = std::move(info);
  }
  return adapters;
}
