// sysfs files hold one value a line ("0x10de\n"); the id database lists vendors at the
// line start and their devices after one tab, both as four hexadecimal digits.
#include "platform/drm_adapters.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <system_error>

namespace platform {
namespace {

// Describes graphics cards from sysfs text files and a PCI id list, and tells whether only
// software rendering is possible. listDrmAdapters() collects the directory names once and uses
// them twice, to pick the cards and to find each card's connectors. The ids it reads go to
// pciDescription() for the names. A value file that cannot be read gives an empty string or 0, not
// an error.
std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

// Base 16 accepts the 0x prefix: "0x10de" gives 4318. A missing file and a real 0 look the same to
// the caller.
uint32_t hexValue(const std::filesystem::path& file) {
  std::string text = firstLine(file);
  if (text.empty()) {
    return 0;
  }
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

uint32_t hexDigits(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

}  // namespace

std::string pciDescription(const std::filesystem::path& pciIds,
                           uint32_t vendorId,
                           uint32_t deviceId) {
  std::ifstream in(pciIds);
  std::string line;
  std::string vendor;
  bool inVendor = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (line[0] != '\t') {
      // The next vendor line ends the block, so a device id is not matched under another vendor.
      if (inVendor) {
        break;
      }
      // In "10de  Name" the id fills columns 0 to 3 and the name starts at 6. Lines starting with
      // "C" are device classes; without the check, "C 03  Name" would read as vendor 0xc.
      if (line.size() > 6 && line.compare(0, 1, "C") != 0 &&
          hexDigits(line.substr(0, 4)) == vendorId && line[4] == ' ') {
        inVendor = true;
        vendor = line.substr(6);
      }
      continue;
    }
    // The tab shifts everything by one: id in columns 1 to 4, name from 7. A second tab marks a
    // subsystem line, which is skipped.
    if (inVendor && line.size() > 7 && line[1] != '\t' &&
        hexDigits(line.substr(1, 4)) == deviceId && line[5] == ' ') {
      return vendor + " " + line.substr(7);
    }
  }
  return vendor;
}

std::vector<DrmAdapter> listDrmAdapters(const std::filesystem::path& drmClass,
                                        const std::filesystem::path& modules,
                                        const std::filesystem::path& pciIds) {
  static const std::regex cardName("card[0-9]+");
  std::vector<DrmAdapter> adapters;
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(drmClass, error)) {
    std::string name = entry.path().filename().string();
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // The whole name must match, which leaves out connectors such as "card0-DP-1".
    if (!std::regex_match(name, cardName)) {
      continue;
    }
    DrmAdapter adapter;
    adapter.card = name;
    std::filesystem::path device = drmClass / name / "device";
    adapter.vendorId = hexValue(device / "vendor");
    adapter.deviceId = hexValue(device / "device");
    adapter.subsystemVendorId = hexValue(device / "subsystem_vendor");
    adapter.subsystemDeviceId = hexValue(device / "subsystem_device");
    adapter.revision = hexValue(device / "revision");
    // The last part of the link's target is the driver's name, which is also looked up under
    // `modules`; without a link both fields stay empty.
    std::filesystem::path driver = std::filesystem::read_symlink(device / "driver", error);
    if (!error) {
      adapter.driver = driver.filename().string();
      adapter.driverVersion = firstLine(modules / adapter.driver / "version");
    }
    error.clear();
    if (adapter.vendorId != 0) {
      adapter.description = pciDescription(pciIds, adapter.vendorId, adapter.deviceId);
    }
    // The dash keeps card1 from claiming "card10-DP-1"; "card1-DP-1" gives "DP-1".
    std::string prefix = name + "-";
    for (const std::string& other : names) {
      if (other.compare(0, prefix.size(), prefix) == 0) {
        adapter.connectors.push_back(other.substr(prefix.size()));
      }
    }
    adapters.push_back(adapter);
  }
  return adapters;
}

bool softwareRenderingOnly(const std::filesystem::path& devDri) {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software && *software && std::string(software) != "0") {
    return true;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(devDri, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind("renderD", 0) != 0) {
      continue;
    }
    // Opening is the test, as a node may exist but deny this user access; one that opens is
    // enough.
    int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
  }
  return true;
}

}  // namespace platform
