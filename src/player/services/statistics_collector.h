// StatisticsCollector: machine statistics for cef.stats, sampled anew at each call:
// processor load (the signage programs' share apart), physical memory, the space of the
// cache folder's volume, the traffic of the interface that routes to the service API
// host, and the Ethernet and Wi-Fi adapters. Only the previous samples are kept.
//
// Threads: the renderer thread (TID_RENDERER) only. The previous network counters are
// process-wide and shared by every collector of the process, unlocked, on that thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CpuStats {
  uint64_t used = 0;  // percent of all processor time taken by other processes
  uint64_t app = 0;   // percent taken by the signage programs; used + app <= 100
};

struct MemoryStats {
  uint64_t used = 0;  // MiB of physical memory
  uint64_t free = 0;
};

struct StorageStats {
  uint64_t used = 0;  // MiB
  uint64_t total = 0;
  std::string kind;  // always "internal"
  std::string path;  // the cache folder, UTF-8
};

struct NetworkStats {
  uint64_t in = 0;  // KiB since the previous sample
  uint64_t out = 0;
};

struct NetworkInterfaceInfo {
  std::string mac;      // "%02X-%02X-%02X-%02X-%02X-%02X"
  std::string inet;     // the last IPv4 address, or empty
  std::string inet6;    // the last IPv6 address, or empty
  std::string kind;     // "Ethernet" or "Wireless"
  std::string ssid;     // raw SSID bytes of a connected Wi-Fi adapter
  int32_t rssi = 0;     // -100..-50 for a connected Wi-Fi adapter, else 0
  uint32_t status = 0;  // 1 when the adapter is up
};

// The processor time of one process, in 100-ns units.
struct ProcessTimes {
  uint64_t kernel = 0;
  uint64_t user = 0;
};

// The executables whose processes count as the signage programs' load, and the name of
// the setting (environment variable and build setting) of the service API host.
inline constexpr char kPlayerExecutableName[] = "Velkor Signage Player";
inline constexpr char kMonitorExecutableName[] = "Velkor Signage Monitor";
inline constexpr char kServiceApiHostVariable[] = "VELKOR_SERVICE_API_HOST";

class StatisticsCollector {
 public:
  // initStats: previous times 0, no previous processes; logs "initStats".
  StatisticsCollector();
  StatisticsCollector(const StatisticsCollector&) = delete;
  StatisticsCollector& operator=(const StatisticsCollector&) = delete;
  // shutdownStats: logs "shutdownStats".
  ~StatisticsCollector();

  // The processor shares since this collector's previous sample; 0 and 0 at its first.
  CpuStats getCPUStats();
  // Physical memory in use and available.
  MemoryStats getMemoryStats();
  // The space of the volume holding the cache folder; used 0 and all-ones total (MiB of
  // 2^64 - 1) when it cannot be read.
  StorageStats getStorageStats();
  // Octets received and sent by the interface routing to the service API host since
  // the process's previous sample; 0 and 0 at the first one and after a failed read.
  NetworkStats getNetworkStats();
  // The Ethernet adapters as "eth0", "eth1", ... and Wi-Fi adapters as "wlan0", ...,
  // numbered in the system's order; adapters on a 169.254 address are left out.
  std::map<std::string, NetworkInterfaceInfo> getNetworkInterfaces();

  // The ids of the processes whose executable's base name is exactly `name`, in
  // ascending order; empty when the processes cannot be listed.
  std::vector<uint32_t> getProcessIdsByName(const std::string& name);

  // rssi from a signal quality in percent: 0 gives -100, 1 to 99 give q / 2 - 100,
  // 100 and more give -50.
  static int32_t rssiFromSignalQuality(uint32_t quality);

  // The service API host: the environment variable when set and not empty, else the
  // build setting.
  static std::string serviceApiHost();

 private:
  // The player and monitor processes, then the engine processes under a player.
  std::vector<uint32_t> signageProcessIds();

  uint64_t previous_idle_time_ = 0;
  uint64_t previous_kernel_time_ = 0;
  uint64_t previous_user_time_ = 0;
  std::map<uint32_t, ProcessTimes> previous_process_times_;
  // False until this collector has taken its first processor sample.
  bool has_previous_sample_ = false;
};
