// cef.stats in the real player: the test page tests/cef-api/test/stats.html compares
// the player's answers with what this program read from the machine just before it
// started the player (passed in the settings store), with loopback as the service API
// host so that the page's own fetches are the measured traffic.
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/instance_parameters.h"
#include "common/path.h"
#include "common/run_child.h"
#include "common/settings.h"
#include "test_page.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "2";

// The adapters as the player should list them, from `ip -j addr show`: Ethernet-framed
// links (no Wi-Fi here), the last address of each family, link-local IPv4 left out.
nlohmann::ordered_json expectedAdapters() {
  ChildResult ip = runChild("/usr/sbin/ip", {"-j", "addr", "show"});
  EXPECT_EQ(ip.exitCode, 0);
  std::map<std::string, nlohmann::ordered_json> sorted;
  int ethernet = 0;
  for (const auto& link : nlohmann::json::parse(ip.out)) {
    if (link.value("link_type", "") != "ether")
      continue;
    EXPECT_FALSE(
        std::filesystem::exists("/sys/class/net/" + link.value("ifname", "") + "/wireless"));
    std::string inet, inet6;
    for (const auto& address : link.value("addr_info", nlohmann::json::array())) {
      if (address.value("family", "") == "inet")
        inet = address.value("local", "");
      else if (address.value("family", "") == "inet6")
        inet6 = address.value("local", "");
    }
    if (inet.rfind("169.254", 0) == 0)
      continue;
    std::string mac = link.value("address", "");
    mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
    std::transform(mac.begin(), mac.end(), mac.begin(), ::toupper);
    nlohmann::ordered_json adapter;
    adapter["mac"] = mac;
    if (!inet.empty())
      adapter["inet"] = inet;
    if (!inet6.empty())
      adapter["inet6"] = inet6;
    adapter["status"] = link.value("operstate", "") == "UP" ? 1 : 0;
    sorted["eth" + std::to_string(ethernet++)] = adapter;
  }
  nlohmann::ordered_json adapters = nlohmann::ordered_json::object();
  for (auto& [key, adapter] : sorted)
    adapters[key] = adapter;
  return adapters;
}

TEST(PlayerStatsPage, StatisticsOfTheMachine) {
  InstanceParameters::getInstance().set("instance", kInstance);
  const std::filesystem::path cache = Path::getCacheFolderPath();
  ASSERT_FALSE(cache.empty());
  std::filesystem::create_directories(cache);

  nlohmann::ordered_json expected;
  struct sysinfo memory {};
  ASSERT_EQ(sysinfo(&memory), 0);
  expected["memoryMiB"] = (static_cast<uint64_t>(memory.totalram) * memory.mem_unit) >> 20;
  struct statvfs volume {};
  ASSERT_EQ(statvfs(cache.c_str(), &volume), 0);
  expected["storageTotalMiB"] = (static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize) >> 20;
  expected["storageUsedMiB"] =
      (static_cast<uint64_t>(volume.f_blocks - volume.f_bavail) * volume.f_frsize) >> 20;
  expected["cachePath"] = cache.string();
  // One busy thread's share of all processors, halved for a loaded machine.
  expected["minimumApp"] = std::max<long>(1, 25 / sysconf(_SC_NPROCESSORS_ONLN));
  expected["adapters"] = expectedAdapters();
  Settings::setString("cefApiStatsExpected", expected.dump());
  Settings::setString("test-exit-code", "unset");
  setenv("VELKOR_SERVICE_API_HOST", "127.0.0.1", 1);

  PlayerProcess player(testPageArguments(kInstance, "stats.html"));
  std::string log;
  ASSERT_NO_FATAL_FAILURE(expectPagePassed(player, 90s, log, {"stats: "}));
  std::cout << caseLines(log, {"stats: "});
  EXPECT_NE(log.find("[StatisticsCollector] collect network stats for lo"), std::string::npos);
}

}  // namespace
}  // namespace velkor::test
