// Graphics adapters as the kernel lists them under /sys/class/drm (one "cardN" per
// device), with their PCI identifiers, names from the PCI id database, the kernel
// driver and, where the module states one, its version. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct DrmAdapter {
  std::string card;  // "card0"
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  uint32_t subsystemVendorId = 0;
  uint32_t subsystemDeviceId = 0;
  uint32_t revision = 0;
  std::string driver;                   // kernel driver name, "" when none is bound
  std::string driverVersion;            // the module's version text, "" when not given
  std::string description;              // vendor and device names from the id database
  std::vector<std::string> connectors;  // connector names without the card prefix
};

// Every card of `drmClass` (normally /sys/class/drm) in name order; `modules` is the
// module folder (/sys/module) and `pciIds` the PCI id database. A card without PCI
// identifiers keeps zeros; a missing database leaves the descriptions empty.
std::vector<DrmAdapter> listDrmAdapters(
    const std::filesystem::path& drmClass = "/sys/class/drm",
    const std::filesystem::path& modules = "/sys/module",
    const std::filesystem::path& pciIds = "/usr/share/misc/pci.ids");

// "Vendor Device" for the ids from the PCI id database; the vendor alone when the device
// is not listed; "" when the vendor is not listed or the database cannot be read.
std::string pciDescription(const std::filesystem::path& pciIds,
                           uint32_t vendorId,
                           uint32_t deviceId);

// True when OpenGL here can only be drawn in software: no render node of `devDri`
// (normally /dev/dri) opens for reading and writing, or LIBGL_ALWAYS_SOFTWARE is set to
// anything but "0" or "".
bool softwareRenderingOnly(const std::filesystem::path& devDri = "/dev/dri");

}  // namespace platform
