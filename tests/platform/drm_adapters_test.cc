// DRM cards read from a sysfs tree laid out as the kernel lays out /sys/class/drm (this
// machine has no DRM device), with names from the installed PCI id database.
#include "platform/drm_adapters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// One PCI card as the kernel shows it: device folder with ids and the driver link.
void pciCard(const fs::path& sys,
             const std::string& card,
             const std::string& pci,
             const std::string& vendor,
             const std::string& device,
             const std::string& driver) {
  fs::path devices = sys / "devices" / pci;
  write(devices / "vendor", vendor + "\n");
  write(devices / "device", device + "\n");
  write(devices / "subsystem_vendor", "0x1462\n");
  write(devices / "subsystem_device", "0x8c96\n");
  write(devices / "revision", "0xa1\n");
  if (!driver.empty()) {
    fs::create_directories(sys / "bus/pci/drivers" / driver);
    fs::create_symlink(sys / "bus/pci/drivers" / driver, devices / "driver");
  }
  fs::create_directories(sys / "class/drm" / card);
  fs::create_directory_symlink(devices, sys / "class/drm" / card / "device");
}

TEST(DrmAdaptersTest, CardsWithIdsDriverVersionAndConnectors) {
  fs::path sys = velkor::test::makeTempDir("sys");
  pciCard(sys, "card1", "0000:01:00.0", "0x10de", "0x1c82", "nvidia");
  pciCard(sys, "card0", "0000:00:02.0", "0x8086", "0x3e92", "i915");
  write(sys / "module/nvidia/version", "535.154.05\n");
  fs::create_directories(sys / "class/drm/card0-HDMI-A-1");
  fs::create_directories(sys / "class/drm/card0-DP-1");
  fs::create_directories(sys / "class/drm/card1-DP-2");
  fs::create_directories(sys / "class/drm/renderD128");

  auto adapters = platform::listDrmAdapters(sys / "class/drm", sys / "module");
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].card, "card0");
  EXPECT_EQ(adapters[0].vendorId, 0x8086u);
  EXPECT_EQ(adapters[0].driver, "i915");
  EXPECT_EQ(adapters[0].driverVersion, "");  // in-tree modules state no version
  EXPECT_EQ(adapters[0].connectors, (std::vector<std::string>{"DP-1", "HDMI-A-1"}));
  EXPECT_EQ(adapters[1].card, "card1");
  EXPECT_EQ(adapters[1].deviceId, 0x1c82u);
  EXPECT_EQ(adapters[1].subsystemVendorId, 0x1462u);
  EXPECT_EQ(adapters[1].subsystemDeviceId, 0x8c96u);
  EXPECT_EQ(adapters[1].revision, 0xa1u);
  EXPECT_EQ(adapters[1].driverVersion, "535.154.05");
  EXPECT_EQ(adapters[1].description, "NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]");
  EXPECT_EQ(adapters[1].connectors, (std::vector<std::string>{"DP-2"}));
}

TEST(DrmAdaptersTest, CardWithoutDriverOrDatabase) {
  fs::path sys = velkor::test::makeTempDir("sys-bare");
  pciCard(sys, "card0", "0000:00:01.0", "0x1234", "0x1111", "");
  auto adapters =
      platform::listDrmAdapters(sys / "class/drm", sys / "module", sys / "no-such-pci.ids");
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].driver, "");
  EXPECT_EQ(adapters[0].description, "");
  EXPECT_TRUE(platform::listDrmAdapters(sys / "missing").empty());
}

TEST(DrmAdaptersTest, PciDescriptions) {
  const fs::path ids = "/usr/share/misc/pci.ids";
  ASSERT_TRUE(fs::exists(ids)) << "the PCI id database (Debian package pci.ids)";
  EXPECT_EQ(platform::pciDescription(ids, 0x1b36, 0x0100),
            "Red Hat, Inc. QXL paravirtual graphic card");
  // A device the database does not know: the vendor alone.
  EXPECT_EQ(platform::pciDescription(ids, 0x10de, 0xfffe), "NVIDIA Corporation");
  EXPECT_EQ(platform::pciDescription(ids, 0x0002, 0x0001), "");
}

// A render node that opens means GL can be drawn by a device; the Mesa switch forces
// software anyway. A folder or a dangling link by the node's name does not open.
TEST(DrmAdaptersTest, SoftwareRenderingOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> files;     // regular files, which open for reading and writing
    std::vector<std::string> unopened;  // names that exist but do not open
    std::optional<std::string> libglAlwaysSoftware;
    bool software;
  };
  const std::vector<Case> cases = {
      {"no folder", {}, {}, std::nullopt, true},
      {"cards only", {"card0", "card1"}, {}, std::nullopt, true},
      {"a render node", {"card0", "renderD128"}, {}, std::nullopt, false},
      {"render nodes that do not open",
       {"card0"},
       {"renderD128", "renderD129"},
       std::nullopt,
       true},
      {"second render node opens", {"renderD129"}, {"renderD128"}, std::nullopt, false},
      {"software forced", {"renderD128"}, {}, std::string("1"), true},
      {"software switch off", {"renderD128"}, {}, std::string("0"), false},
      {"software switch empty", {"renderD128"}, {}, std::string(""), false},
  };
  const char* saved = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  const std::optional<std::string> before =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Case& c : cases) {
    fs::path dri = velkor::test::makeTempDir("dri") / "dri";
    if (!c.files.empty() || !c.unopened.empty()) {
      fs::create_directories(dri);
    }
    for (const std::string& name : c.files) {
      write(dri / name, "");
    }
    for (size_t i = 0; i < c.unopened.size(); ++i) {
      if (i % 2 == 0) {
        fs::create_directories(dri / c.unopened[i]);
      } else {
        fs::create_symlink(dri / "missing", dri / c.unopened[i]);
      }
    }
    if (c.libglAlwaysSoftware) {
      setenv("LIBGL_ALWAYS_SOFTWARE", c.libglAlwaysSoftware->c_str(), 1);
    } else {
      unsetenv("LIBGL_ALWAYS_SOFTWARE");
    }
    EXPECT_EQ(platform::softwareRenderingOnly(dri), c.software) << c.what;
  }
  if (before) {
    setenv("LIBGL_ALWAYS_SOFTWARE", before->c_str(), 1);
  } else {
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
  }
}

}  // namespace
