// Machine facts from files laid out as the kernel and the distribution write them, and
// from the running machine itself.
#include "platform/machine_facts.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/test_env.h"

namespace platform {
namespace {

std::string writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

TEST(MachineFactsTest, ProcessorNameIsTheFirstModelName) {
  const auto folder = velkor::test::makeTempDir("cpuinfo");
  const std::string cpuinfo =
      writeFile(folder / "cpuinfo",
                "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
                "model name\t:  Intel(R) Xeon(R) CPU @ 2.20GHz \nflags\t\t: fpu\n\n"
                "processor\t: 1\nmodel name\t: Other CPU\n");
  FactRead read = processorName(cpuinfo);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.text, "Intel(R) Xeon(R) CPU @ 2.20GHz");

  FactRead none = processorName(writeFile(folder / "arm", "processor\t: 0\nBogoMIPS\t: 50\n"));
  EXPECT_FALSE(none.ok);
  EXPECT_FALSE(processorName((folder / "absent").string()).ok);
}

TEST(MachineFactsTest, ProcessorNameOfThisMachineMatchesProcCpuinfo) {
  std::ifstream in("/proc/cpuinfo");
  std::string expected;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0) {
      expected = line.substr(line.find(':') + 2);
      break;
    }
  }
  FactRead read = processorName();
  ASSERT_EQ(read.ok, !expected.empty());
  EXPECT_EQ(read.text, expected);
}

TEST(MachineFactsTest, FirmwareFieldsUpTo511Characters) {
  const auto folder = velkor::test::makeTempDir("dmi");
  struct Case {
    std::string content;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"QEMU\n", true, "QEMU"},
      {"", true, ""},
      {std::string(511, 'v') + "\n", true, std::string(511, 'v')},
      {std::string(511, 'v'), true, std::string(511, 'v')},
      {std::string(512, 'v') + "\n", false, ""},
      {std::string(512, 'v'), false, ""},
      {std::string(5000, 'v'), false, ""},
  };
  for (const Case& c : cases) {
    writeFile(folder / "sys_vendor", c.content);
    FactRead read = firmwareField("sys_vendor", folder.string());
    EXPECT_EQ(read.ok, c.ok) << c.content.size();
    EXPECT_EQ(read.text, c.text) << c.content.size();
    if (!c.ok) {
      EXPECT_EQ(read.status, EOVERFLOW);
    }
  }
  FactRead absent = firmwareField("product_name", folder.string());
  EXPECT_FALSE(absent.ok);
  EXPECT_EQ(absent.status, ENOENT);
}

TEST(MachineFactsTest, OsPrettyNameUnquotes) {
  const auto folder = velkor::test::makeTempDir("os-release");
  struct Case {
    std::string content;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", true,
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single Quoted'\n", true, "Single Quoted"},
      {"PRETTY_NAME=Bare\n", true, "Bare"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$x\"\n", true, "Say \"hi\" \\ $x"},
      {"NAME=Only\nID=only\n", false, ""},
      {"XPRETTY_NAME=\"No\"\n", false, ""},
  };
  for (const Case& c : cases) {
    FactRead read = osPrettyName(writeFile(folder / "os-release", c.content));
    EXPECT_EQ(read.ok, c.ok) << c.content;
    EXPECT_EQ(read.text, c.text) << c.content;
  }
  EXPECT_FALSE(osPrettyName((folder / "absent").string()).ok);
}

TEST(MachineFactsTest, ArchitectureAndBootTimeOfThisMachine) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(machineArchitecture(), names.machine);

  // /proc/uptime counts from boot with suspend, as CLOCK_BOOTTIME does.
  double before = 0, after = 0;
  std::ifstream("/proc/uptime") >> before;
  const uint64_t ms = millisecondsSinceBoot();
  std::ifstream("/proc/uptime") >> after;
  EXPECT_GE(static_cast<double>(ms), before * 1000.0 - 20.0);
  EXPECT_LE(static_cast<double>(ms), after * 1000.0 + 20.0);
}

}  // namespace
}  // namespace platform
