// StatisticsCollector against the real system. The test program runs in a network and
// mount namespace of its own (made in main, sysfs mounted anew so that /sys/class/net
// shows that namespace): its veth adapters, addresses and traffic are the only ones
// there, and are compared with what `ip -j addr`, the kernel's counters, `stat -f`,
// /proc and the processes' CPU clocks say. Wi-Fi is read from kernel answers laid out
// byte by byte, as this machine has no Wi-Fi adapter.
#include "player/services/statistics_collector.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path.h"
#include "common/run_child.h"
#include "platform/wifi_link.h"
#include "support/log_mark.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using velkor::test::runChild;

namespace {

bool g_own_namespace = false;
std::string g_namespace_problem;

// Makes the network and mount namespace; must run before any thread starts.
void enterOwnNamespace() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    g_namespace_problem = std::string("unshare: ") + strerror(errno);
    return;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    g_namespace_problem = std::string("private mounts: ") + strerror(errno);
    return;
  }
  if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
    g_namespace_problem = std::string("sysfs: ") + strerror(errno);
    return;
  }
  g_own_namespace = true;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string ip(const std::vector<std::string>& args) {
  velkor::test::ChildResult result = runChild("/usr/sbin/ip", args);
  std::string line = "ip";
  for (const std::string& arg : args)
    line += " " + arg;
  EXPECT_EQ(result.exitCode, 0) << line;
  return result.out;
}

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

uint64_t counter(const std::string& interface, const std::string& name) {
  return std::stoull(readText("/sys/class/net/" + interface + "/statistics/" + name));
}

std::string hardwareAddress(const std::string& interface) {
  return readText("/sys/class/net/" + interface + "/address");
}

// The test's own veth pairs, deleted when it ends.
class NamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_own_namespace) << "the test needs its own network namespace (run it as root): "
                                 << g_namespace_problem;
  }
  void TearDown() override {
    for (const std::string& name : pairs_)
      runChild("/usr/sbin/ip", {"link", "del", name});
  }

  // A veth pair without automatic IPv6 addresses, both ends down.
  void addPair(const std::string& a, const std::string& b) {
    ip({"link", "add", a, "type", "veth", "peer", "name", b});
    pairs_.push_back(a);
    ip({"link", "set", "dev", a, "addrgenmode", "none"});
    ip({"link", "set", "dev", b, "addrgenmode", "none"});
  }

  // Waits until every named interface shows the operational state `state` in `ip -j link`.
  void waitForState(const std::vector<std::string>& names, const std::string& state) {
    EXPECT_TRUE(waitFor(
        [&] {
          nlohmann::json links = nlohmann::json::parse(ip({"-j", "link", "show"}));
          for (const std::string& name : names) {
            bool found = false;
            for (const auto& link : links)
              found = found ||
                      (link.value("ifname", "") == name && link.value("operstate", "") == state);
            if (!found)
              return false;
          }
          return true;
        },
        std::chrono::seconds(20)))
        << "operational state " << state;
  }

 private:
  std::vector<std::string> pairs_;
};

// What the adapters should be, from `ip -j addr show` by the collector's rules.
std::map<std::string, NetworkInterfaceInfo> expectedAdapters() {
  std::map<std::string, NetworkInterfaceInfo> expected;
  int ethernet = 0;
  for (const auto& link : nlohmann::json::parse(ip({"-j", "addr", "show"}))) {
    if (link.value("link_type", "") != "ether")
      continue;
    EXPECT_FALSE(fs::exists("/sys/class/net/" + link.value("ifname", "") + "/wireless"));
    NetworkInterfaceInfo info;
    std::string mac = link.value("address", "");
    std::replace(mac.begin(), mac.end(), ':', '-');
    std::transform(mac.begin(), mac.end(), mac.begin(), ::toupper);
    info.mac = mac;
    info.status = link.value("operstate", "") == "UP" ? 1 : 0;
    for (const auto& address : link.value("addr_info", nlohmann::json::array())) {
      if (address.value("family", "") == "inet")
        info.inet = address.value("local", "");
      else if (address.value("family", "") == "inet6")
        info.inet6 = address.value("local", "");
    }
    if (info.inet.rfind("169.254", 0) == 0)
      continue;
    info.kind = "Ethernet";
    expected["eth" + std::to_string(ethernet++)] = info;
  }
  return expected;
}

const NetworkInterfaceInfo* findByInet(const std::map<std::string, NetworkInterfaceInfo>& adapters,
                                       const std::string& inet,
                                       const std::string& inet6 = "") {
  for (const auto& [key, info] : adapters) {
    if (info.inet == inet && (inet6.empty() || info.inet6 == inet6))
      return &info;
  }
  return nullptr;
}

TEST_F(NamespaceTest, AdaptersMatchTheAddressListInIndexOrder) {
  addPair("st4a", "st4b");  // two IPv4 addresses: the later one is listed
  addPair("stla", "stlb");  // a link-local IPv4 address: left out
  addPair("st6a", "st6b");  // IPv6 only
  addPair("stda", "stdb");  // down
  ip({"addr", "add", "192.0.2.1/24", "dev", "st4a"});
  ip({"addr", "add", "198.51.100.1/24", "dev", "st4a"});
  ip({"addr", "add", "169.254.10.1/16", "dev", "stla"});
  ip({"-6", "addr", "add", "2001:db8::1/64", "dev", "st6a", "nodad"});
  ip({"-6", "addr", "add", "2001:db8:1::1/64", "dev", "st6a", "nodad"});
  ip({"addr", "add", "203.0.113.1/24", "dev", "stda"});
  ip({"-6", "addr", "add", "2001:db8:2::1/64", "dev", "stda", "nodad"});
  for (const char* name : {"st4a", "st4b", "stla", "stlb", "st6a", "st6b"})
    ip({"link", "set", "dev", name, "up"});
  waitForState({"st4a", "st4b", "stla", "stlb", "st6a", "st6b"}, "UP");
  waitForState({"stda", "stdb"}, "DOWN");

  StatisticsCollector collector;
  std::map<std::string, NetworkInterfaceInfo> adapters = collector.getNetworkInterfaces();
  std::map<std::string, NetworkInterfaceInfo> expected = expectedAdapters();

  // Seven Ethernet ends (st4a, st4b, st6a, st6b, stda, stdb, stlb), numbered without a gap.
  ASSERT_EQ(adapters.size(), 7u);
  ASSERT_EQ(adapters.size(), expected.size());
  for (const auto& [key, want] : expected) {
    SCOPED_TRACE(key);
    ASSERT_EQ(adapters.count(key), 1u);
    const NetworkInterfaceInfo& got = adapters[key];
    EXPECT_EQ(got.mac, want.mac);
    EXPECT_EQ(got.inet, want.inet);
    EXPECT_EQ(got.inet6, want.inet6);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.kind, "Ethernet");
    EXPECT_EQ(got.rssi, 0);
    EXPECT_TRUE(got.ssid.empty());
  }

  // The same facts by hand.
  const NetworkInterfaceInfo* twoAddresses = findByInet(adapters, "198.51.100.1");
  ASSERT_NE(twoAddresses, nullptr);
  EXPECT_EQ(twoAddresses->status, 1u);
  EXPECT_EQ(twoAddresses->mac.size(), 17u);
  EXPECT_EQ(findByInet(adapters, "192.0.2.1"), nullptr);
  EXPECT_EQ(findByInet(adapters, "169.254.10.1"), nullptr);
  const NetworkInterfaceInfo* v6 = nullptr;
  const NetworkInterfaceInfo* down = findByInet(adapters, "203.0.113.1");
  for (const auto& [key, info] : adapters) {
    if (info.inet6.rfind("2001:db8:", 0) == 0 && info.inet.empty() &&
        (info.inet6 == "2001:db8::1" || info.inet6 == "2001:db8:1::1"))
      v6 = &info;
  }
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->status, 1u);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->status, 0u);
  EXPECT_EQ(down->inet6, "2001:db8:2::1");
}

TEST_F(NamespaceTest, AWifiAdapterIsNumberedApartAndListedWithoutAConnection) {
  addPair("stwa", "stwb");
  ip({"addr", "add", "192.0.2.9/24", "dev", "stwa"});
  for (const char* name : {"stwa", "stwb"})
    ip({"link", "set", "dev", name, "up"});
  waitForState({"stwa", "stwb"}, "UP");
  // In this test's own mount namespace, stwa's sysfs folder gets a "wireless" entry, as
  // a Wi-Fi adapter's has.
  const fs::path device = fs::canonical("/sys/class/net/stwa");
  const fs::path stand = velkor::test::makeTempDir("wireless-sysfs");
  fs::create_directory(stand / "wireless");
  ASSERT_EQ(mount(stand.c_str(), device.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
  ASSERT_TRUE(fs::exists("/sys/class/net/stwa/wireless"));

  int error = 0;
  const bool haveNl80211 = platform::WifiLink().open(error);
  velkor::test::LogMark mark;
  std::map<std::string, NetworkInterfaceInfo> adapters =
      StatisticsCollector().getNetworkInterfaces();
  umount2(device.c_str(), MNT_DETACH);

  ASSERT_EQ(adapters.size(), 2u);
  ASSERT_EQ(adapters.count("eth0"), 1u);
  ASSERT_EQ(adapters.count("wlan0"), 1u);
  EXPECT_EQ(adapters["eth0"].kind, "Ethernet");
  const NetworkInterfaceInfo& wifi = adapters["wlan0"];
  EXPECT_EQ(wifi.kind, "Wireless");
  EXPECT_EQ(wifi.inet, "192.0.2.9");
  std::string mac = hardwareAddress("stwa");
  std::replace(mac.begin(), mac.end(), ':', '-');
  std::transform(mac.begin(), mac.end(), mac.begin(), ::toupper);
  EXPECT_EQ(wifi.mac, mac);
  EXPECT_EQ(wifi.status, 1u);
  EXPECT_EQ(wifi.rssi, 0);
  EXPECT_TRUE(wifi.ssid.empty());
  EXPECT_EQ(mark.has("[StatisticsCollector] WlanOpenHandle failed with error:"), !haveNl80211);
}

TEST_F(NamespaceTest, NoAdaptersButLoopbackGivesAnEmptyMap) {
  StatisticsCollector collector;
  EXPECT_TRUE(collector.getNetworkInterfaces().empty());
}

// Frames injected on the far end of the pair arrive as received traffic.
void injectFrames(const std::string& from, const std::string& toMac, int count, size_t payload) {
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0) << strerror(errno);
  sockaddr_ll target{};
  target.sll_family = AF_PACKET;
  target.sll_ifindex = static_cast<int>(if_nametoindex(from.c_str()));
  target.sll_halen = ETH_ALEN;
  std::vector<unsigned char> frame(ETH_HLEN + payload, 0x5a);
  unsigned int bytes[6];
  ASSERT_EQ(sscanf(toMac.c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                   &bytes[4], &bytes[5]),
            6);
  for (int i = 0; i < 6; ++i) {
    frame[i] = static_cast<unsigned char>(bytes[i]);
    frame[6 + i] = 0x02;
    target.sll_addr[i] = frame[i];
  }
  frame[12] = 0x88;  // the local experimental EtherType
  frame[13] = 0xb5;
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&target),
                     sizeof target),
              static_cast<ssize_t>(frame.size()))
        << strerror(errno);
  }
  close(fd);
}

void sendDatagrams(const char* address, int count, size_t size) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(9);
  inet_pton(AF_INET, address, &target.sin_addr);
  std::vector<char> data(size, 'x');
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&target),
                     sizeof target),
              static_cast<ssize_t>(size))
        << strerror(errno);
  }
  close(fd);
}

TEST_F(NamespaceTest, TrafficOfTheRoutedInterfaceMatchesItsCounters) {
  addPair("stta", "sttb");
  addPair("stua", "stub");
  ip({"addr", "add", "198.18.0.1/24", "dev", "stta"});
  ip({"addr", "add", "198.18.1.1/24", "dev", "stua"});
  for (const char* name : {"stta", "sttb", "stua", "stub"})
    ip({"link", "set", "dev", name, "up"});
  waitForState({"stta", "sttb", "stua", "stub"}, "UP");
  // Nothing answers on the far end; a fixed neighbour entry spares the ARP exchange.
  ip({"neigh", "add", "198.18.0.2", "lladdr", hardwareAddress("sttb"), "dev", "stta", "nud",
      "permanent"});
  setenv(kServiceApiHostVariable, "198.18.0.2", 1);

  StatisticsCollector collector;
  velkor::test::LogMark mark;
  NetworkStats first = collector.getNetworkStats();
  EXPECT_EQ(first.in, 0u);
  EXPECT_EQ(first.out, 0u);
  EXPECT_TRUE(mark.has("[StatisticsCollector] collect network stats for stta"));
  const uint64_t sent0 = counter("stta", "tx_bytes"), received0 = counter("stta", "rx_bytes");

  sendDatagrams("198.18.0.2", 300, 1000);
  injectFrames("sttb", hardwareAddress("stta"), 150, 1000);
  ASSERT_TRUE(waitFor([&] { return counter("stta", "rx_bytes") >= received0 + 150 * 1014; },
                      std::chrono::seconds(10)));
  const uint64_t sent1 = counter("stta", "tx_bytes"), received1 = counter("stta", "rx_bytes");
  NetworkStats second = StatisticsCollector().getNetworkStats();  // counters are process-wide
  EXPECT_EQ(second.out, (sent1 - sent0) >> 10);
  EXPECT_EQ(second.in, (received1 - received0) >> 10);
  EXPECT_GE(second.out, (300u * 1042u) >> 10);  // UDP, IPv4 and Ethernet headers added
  EXPECT_GE(second.in, (150u * 1014u) >> 10);

  // Another interface now routes, with smaller counters: no traffic, not a wrap.
  setenv(kServiceApiHostVariable, "198.18.1.2", 1);
  NetworkStats switched = collector.getNetworkStats();
  EXPECT_EQ(switched.in, 0u);
  EXPECT_EQ(switched.out, 0u);

  // No route: nothing measured and the previous counters stay.
  setenv(kServiceApiHostVariable, "192.0.2.77", 1);
  velkor::test::LogMark noRoute;
  NetworkStats unrouted = collector.getNetworkStats();
  EXPECT_EQ(unrouted.in, 0u);
  EXPECT_EQ(unrouted.out, 0u);
  EXPECT_TRUE(noRoute.has("[StatisticsCollector] GetBestInterface failed"));

  // A name that does not resolve.
  setenv(kServiceApiHostVariable, "no-such-host.invalid", 1);
  ::testing::internal::CaptureStderr();
  NetworkStats unresolved = collector.getNetworkStats();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[StatisticsCollector] getaddrinfo failed");
  EXPECT_EQ(unresolved.in, 0u);
  EXPECT_EQ(unresolved.out, 0u);
  unsetenv(kServiceApiHostVariable);
}

// A stand-in process started from a copy of the stand-in program under `name`.
class StandIn {
 public:
  StandIn(const fs::path& folder, const std::string& name, std::vector<std::string> args) {
    const fs::path program = folder / name;
    fs::copy_file(STATS_STAND_IN, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& arg : all)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Processor time of `pid` from its CPU clock, in seconds.
double processSeconds(pid_t pid) {
  clockid_t clock;
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0)
    return -1;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// All processor time of the system from /proc/stat, in seconds.
double systemSeconds() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  in >> cpu;
  double ticks = 0;
  for (int i = 0; i < 7; ++i) {
    uint64_t value = 0;
    in >> value;
    ticks += static_cast<double>(value);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The child of `parent` (the first one /proc lists).
pid_t childOf(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  pid_t child = 0;
  in >> child;
  return child;
}

// The share of all processor time (percent) that `busy` takes between two samples of
// the collector, measured by the test itself inside the collector's interval.
void expectAppShare(pid_t busy) {
  StatisticsCollector collector;
  CpuStats first = collector.getCPUStats();
  EXPECT_EQ(first.used, 0u);
  EXPECT_EQ(first.app, 0u);
  const double process0 = processSeconds(busy), system0 = systemSeconds();
  ASSERT_GE(process0, 0);
  // At least 0.6 s of its processor time, and at least 1.5 s of the clock.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor(
      [&] {
        return processSeconds(busy) - process0 >= 0.6 &&
               std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(1500);
      },
      std::chrono::seconds(60)));
  const double process1 = processSeconds(busy), system1 = systemSeconds();
  CpuStats second = collector.getCPUStats();
  const double share = (process1 - process0) * 100 / (system1 - system0);
  ASSERT_GE(share, 2.0) << "the stand-in got too little processor time to measure";
  // The collector's interval holds the test's: its share is at least about as large.
  EXPECT_GE(static_cast<double>(second.app), share * 0.75 - 1) << "share " << share;
  EXPECT_LE(second.app + second.used, 100u);
}

TEST(StatisticsCollectorCpu, ABusyPlayerRaisesApp) {
  StandIn player(velkor::test::makeTempDir("player"), kPlayerExecutableName, {"spin", "2"});
  ASSERT_GT(player.pid(), 0);
  StatisticsCollector collector;
  ASSERT_TRUE(waitFor(
      [&] {
        std::vector<uint32_t> ids = collector.getProcessIdsByName(kPlayerExecutableName);
        return std::find(ids.begin(), ids.end(), static_cast<uint32_t>(player.pid())) != ids.end();
      },
      std::chrono::seconds(10)));
  expectAppShare(player.pid());
}

TEST(StatisticsCollectorCpu, ABusyEngineProcessUnderAPlayerRaisesApp) {
  const fs::path folder = velkor::test::makeTempDir("engine");
  const fs::path engine = folder / "WebKitWebProcess";
  fs::copy_file(STATS_STAND_IN, engine);
  fs::permissions(engine, fs::perms::owner_all);
  StandIn player(folder, kPlayerExecutableName, {"parent", engine.string()});
  pid_t child = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        child = childOf(player.pid());
        std::error_code ignored;
        return child > 0 && fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ignored) ==
                                fs::canonical(engine);
      },
      std::chrono::seconds(10)));
  expectAppShare(child);
}

TEST(StatisticsCollectorCpu, ProcessIdsMatchTheWholeNameExactly) {
  const fs::path folder = velkor::test::makeTempDir("names");
  StandIn monitor(folder, kMonitorExecutableName, {"wait"});
  StatisticsCollector collector;
  const uint32_t pid = static_cast<uint32_t>(monitor.pid());
  auto has = [&](const std::string& name) {
    std::vector<uint32_t> ids = collector.getProcessIdsByName(name);
    return std::find(ids.begin(), ids.end(), pid) != ids.end();
  };
  ASSERT_TRUE(waitFor([&] { return has(kMonitorExecutableName); }, std::chrono::seconds(10)));
  EXPECT_FALSE(has("velkor signage monitor"));
  EXPECT_FALSE(has("Velkor Signage"));
  EXPECT_FALSE(has("Velkor Signage Monitor "));
  std::vector<uint32_t> ids = collector.getProcessIdsByName(kMonitorExecutableName);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(StatisticsCollectorCpu, ACollectorMadeLaterStartsAfresh) {
  // Since boot the machine has been busy for more than a trace: reporting the load
  // since boot would show.
  {
    std::ifstream in("/proc/stat");
    std::string cpu;
    uint64_t user = 0, nice = 0, system = 0;
    in >> cpu >> user >> nice >> system;
    ASSERT_GT(user + nice + system, 0u);
  }
  StatisticsCollector earlier;
  earlier.getCPUStats();
  earlier.getCPUStats();
  StatisticsCollector later;  // as after a page reload
  CpuStats first = later.getCPUStats();
  EXPECT_EQ(first.used, 0u);
  EXPECT_EQ(first.app, 0u);
}

TEST(StatisticsCollectorCpu, TwoSamplesWithoutTimeBetweenThemGiveLittle) {
  StatisticsCollector collector;
  collector.getCPUStats();
  CpuStats second = collector.getCPUStats();
  EXPECT_LE(second.used + second.app, 100u);
}

TEST(StatisticsCollectorMemory, UsedAndFreeAddUpToThePhysicalMemory) {
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  const uint64_t totalMiB = (static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20;
  velkor::test::LogMark mark;
  MemoryStats memory = StatisticsCollector().getMemoryStats();
  EXPECT_TRUE(mark.has("[StatisticsCollector] Memory status"));
  EXPECT_EQ(memory.used + memory.free, totalMiB);
  EXPECT_GT(memory.free, 0u);
  EXPECT_GT(memory.used, 0u);
  // MemAvailable read again: within what other programs may have taken meanwhile.
  std::ifstream in("/proc/meminfo");
  std::string line;
  uint64_t availableKiB = 0;
  while (std::getline(in, line)) {
    if (sscanf(line.c_str(), "MemAvailable: %lu kB", &availableKiB) == 1)
      break;
  }
  EXPECT_NEAR(static_cast<double>(memory.free), static_cast<double>(availableKiB >> 10), 512);
}

TEST(StatisticsCollectorStorage, TheCacheFolderVolumeAsStatSeesIt) {
  const fs::path folder = Path::getCacheFolderPath();
  ASSERT_FALSE(folder.empty());
  fs::create_directories(folder);
  StorageStats storage = StatisticsCollector().getStorageStats();
  velkor::test::ChildResult stat =
      runChild("/usr/bin/stat", {"-f", "-c", "%S %b %a", folder.string()});
  ASSERT_EQ(stat.exitCode, 0);
  uint64_t block = 0, blocks = 0, available = 0;
  std::istringstream(stat.out) >> block >> blocks >> available;
  EXPECT_EQ(storage.total, (block * blocks) >> 20);
  // Other programs write to the same volume meanwhile.
  EXPECT_NEAR(static_cast<double>(storage.used),
              static_cast<double>((block * (blocks - available)) >> 20), 1024);
  EXPECT_EQ(storage.kind, "internal");
  EXPECT_EQ(storage.path, folder.string());
}

TEST(StatisticsCollectorStorage, AMissingCacheFolderGivesAllOnes) {
  const fs::path folder = Path::getCacheFolderPath();
  fs::remove_all(folder);
  velkor::test::LogMark mark;
  StorageStats storage = StatisticsCollector().getStorageStats();
  EXPECT_EQ(storage.used, 0u);
  EXPECT_EQ(storage.total, UINT64_MAX >> 20);
  EXPECT_EQ(static_cast<uint32_t>(storage.total), 4294967295u);
  EXPECT_EQ(storage.path, folder.string());
  EXPECT_TRUE(mark.has("[StatisticsCollector] error getting space info from  " + folder.string() +
                       "   system:2"));
}

// nl80211 answers for an associated station "wlp2s0" (index 3), laid out as the kernel
// sends them.
alignas(4) const unsigned char kInterfaceAnswer[] = {
    0x90, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
    0x2b, 0x3a, 0x00, 0x00,                          // nlmsghdr: length 144, family 0x22, seq 7
    0x07, 0x01, 0x00, 0x00,                          // genlmsghdr: NEW_INTERFACE, version 1
    0x08, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00,  // IFINDEX 3
    0x0b, 0x00, 0x04, 0x00, 0x77, 0x6c, 0x70, 0x32, 0x73, 0x30, 0x00, 0x00,  // IFNAME
    0x08, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00,                          // IFTYPE station
    0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,                          // WIPHY 0
    0x0c, 0x00, 0x99, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // WDEV 1
    0x0a, 0x00, 0x06, 0x00, 0x3c, 0x22, 0xfb, 0x1a, 0x2b, 0x3c, 0x00, 0x00,  // MAC
    0x08, 0x00, 0x2e, 0x00, 0x05, 0x00, 0x00, 0x00,                          // GENERATION 5
    0x05, 0x00, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00,                          // 4ADDR off
    0x08, 0x00, 0x26, 0x00, 0x85, 0x09, 0x00, 0x00,                          // WIPHY_FREQ 2437
    0x08, 0x00, 0x9f, 0x00, 0x01, 0x00, 0x00, 0x00,                          // CHANNEL_WIDTH 20
    0x08, 0x00, 0xa0, 0x00, 0x85, 0x09, 0x00, 0x00,                          // CENTER_FREQ1
    0x08, 0x00, 0x62, 0x00, 0xd0, 0x07, 0x00, 0x00,                          // TX_POWER 20 dBm
    0x0e, 0x00, 0x34, 0x00, 0x43, 0x61, 0x66, 0xc3, 0xa9, 0x20, 0x47, 0x61,
    0x73, 0x74, 0x00, 0x00,  // SSID "Café Gast" (UTF-8)
};
constexpr size_t kIfTypeValueOffset = 16 + 4 + 8 + 12 + 4;
constexpr size_t kSsidOffset = 144 - 16;

alignas(4) const unsigned char kStationAnswer[] = {
    0x64, 0x00, 0x00, 0x00, 0x22, 0x00, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00,
    0x2b, 0x3a, 0x00, 0x00,  // nlmsghdr: length 100, family 0x22, multi, seq 7
    0x13, 0x01, 0x00, 0x00,  // genlmsghdr: NEW_STATION, version 1
    0x08, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00,                          // IFINDEX 3
    0x0a, 0x00, 0x06, 0x00, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x00, 0x00,  // MAC of the AP
    0x08, 0x00, 0x2e, 0x00, 0x05, 0x00, 0x00, 0x00,                          // GENERATION 5
    0x34, 0x00, 0x15, 0x00,                                                  // STA_INFO
    0x08, 0x00, 0x01, 0x00, 0x40, 0x01, 0x00, 0x00,  //   INACTIVE_TIME 320 ms
    0x08, 0x00, 0x02, 0x00, 0xd0, 0x22, 0x1c, 0x00,  //   RX_BYTES
    0x08, 0x00, 0x03, 0x00, 0x12, 0xf8, 0x03, 0x00,  //   TX_BYTES
    0x08, 0x00, 0x10, 0x00, 0x67, 0x12, 0x00, 0x00,  //   CONNECTED_TIME 4711 s
    0x05, 0x00, 0x07, 0x00, 0xc3, 0x00, 0x00, 0x00,  //   SIGNAL -61 dBm
    0x05, 0x00, 0x0d, 0x00, 0xc1, 0x00, 0x00, 0x00,  //   SIGNAL_AVG -63 dBm
};
constexpr size_t kSignalTypeOffset = 100 - 16 + 2;

// A copy of an answer, cut to `length` bytes (its header's length made to match).
std::vector<unsigned char> answerCopy(const unsigned char* answer, size_t size, size_t length) {
  std::vector<unsigned char> copy(answer, answer + std::min(size, length));
  const uint32_t total = static_cast<uint32_t>(copy.size());
  memcpy(copy.data(), &total, sizeof total);
  return copy;
}

const nlmsghdr* header(const std::vector<unsigned char>& bytes) {
  return reinterpret_cast<const nlmsghdr*>(bytes.data());
}

TEST(WifiAnswers, TheSsidOfAnAssociatedStation) {
  std::vector<unsigned char> answer = answerCopy(kInterfaceAnswer, sizeof kInterfaceAnswer, 144);
  std::string ssid;
  ASSERT_TRUE(platform::parseConnectedSsid(header(answer), ssid));
  EXPECT_EQ(ssid, "Caf\xc3\xa9 Gast");

  // Not associated: the kernel sends no SSID.
  std::vector<unsigned char> unassociated =
      answerCopy(kInterfaceAnswer, sizeof kInterfaceAnswer, kSsidOffset);
  EXPECT_FALSE(platform::parseConnectedSsid(header(unassociated), ssid));

  // An access point's own SSID is no connection.
  std::vector<unsigned char> accessPoint = answer;
  accessPoint[kIfTypeValueOffset] = 3;  // NL80211_IFTYPE_AP
  EXPECT_FALSE(platform::parseConnectedSsid(header(accessPoint), ssid));

  // The station answer is not an interface answer.
  std::vector<unsigned char> station = answerCopy(kStationAnswer, sizeof kStationAnswer, 100);
  EXPECT_FALSE(platform::parseConnectedSsid(header(station), ssid));
}

TEST(WifiAnswers, TheSignalOfTheAccessPoint) {
  std::vector<unsigned char> answer = answerCopy(kStationAnswer, sizeof kStationAnswer, 100);
  int dbm = 0;
  ASSERT_TRUE(platform::parseStationSignal(header(answer), dbm));
  EXPECT_EQ(dbm, -61);

  std::vector<unsigned char> noSignal = answer;
  noSignal[kSignalTypeOffset] = 0x0e;  // SIGNAL relabelled as an attribute not read
  EXPECT_FALSE(platform::parseStationSignal(header(noSignal), dbm));

  std::vector<unsigned char> interface = answerCopy(kInterfaceAnswer, sizeof kInterfaceAnswer, 144);
  EXPECT_FALSE(platform::parseStationSignal(header(interface), dbm));
  // A message too short for its generic header.
  std::vector<unsigned char> truncated = answerCopy(kStationAnswer, sizeof kStationAnswer, 18);
  EXPECT_FALSE(platform::parseStationSignal(header(truncated), dbm));
}

TEST(WifiAnswers, SignalToQualityToRssi) {
  struct Case {
    int dbm;
    uint32_t quality;
    int32_t rssi;
  } cases[] = {
      {-120, 0, -100}, {-100, 0, -100}, {-99, 2, -99},   {-61, 78, -61},
      {-51, 98, -51},  {-50, 100, -50}, {-30, 100, -50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbm);
    EXPECT_EQ(platform::signalQualityFromDbm(c.dbm), c.quality);
    EXPECT_EQ(StatisticsCollector::rssiFromSignalQuality(c.quality), c.rssi);
  }
  struct QualityCase {
    uint32_t quality;
    int32_t rssi;
  } table[] = {{0, -100}, {1, -100}, {2, -99}, {99, -51}, {100, -50}, {250, -50}};
  for (const QualityCase& c : table)
    EXPECT_EQ(StatisticsCollector::rssiFromSignalQuality(c.quality), c.rssi) << c.quality;
}

TEST(WifiAnswers, AKernelWithoutWifiOrAnInterfaceWithoutItGivesNoConnection) {
  platform::WifiLink link;
  int error = 0;
  if (!link.open(error)) {
    EXPECT_GT(error, 0);  // no nl80211 in this kernel
  }
  // The loopback interface has no Wi-Fi connection, with nl80211 or without.
  EXPECT_FALSE(link.connection(static_cast<int>(if_nametoindex("lo"))).has_value());
}

}  // namespace

int main(int argc, char** argv) {
  enterOwnNamespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
