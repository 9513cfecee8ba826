// Port listing from sysfs: a terminal name is a serial port when its device is bound to
// a driver. Serial-core drivers also register placeholder ports with no UART (type 0,
// "unknown"); those are left out.
#include "platform/serial_device_list.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <system_error>

namespace platform {

namespace {

// True when `entry` (a /sys/class/tty entry) is a serial-core port of type 0.
bool isPlaceholderPort(const std::filesystem::path& entry) {
  std::ifstream type(entry / "type");
  int value = -1;
  return type && (type >> value) && value == 0;
}

}  // namespace

std::string serialPortDir() {
  const char* value = std::getenv(kSerialPortDirVariable);
  return value ? value : "";
}

std::vector<SerialDevice> listSerialDevices(const std::filesystem::path& ttyClass,
                                            const std::string& extraDir) {
  std::map<std::string, std::filesystem::path> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(ttyClass, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code exists;
    if (!std::filesystem::exists(it->path() / "device" / "driver", exists) ||
        isPlaceholderPort(it->path()))
      continue;
    const std::string name = it->path().filename().string();
    found.emplace(name, std::filesystem::path("/dev") / name);
  }
  if (!extraDir.empty()) {
    error.clear();
    for (std::filesystem::directory_iterator it(extraDir, error), end; !error && it != end;
         it.increment(error))
      found.emplace(it->path().filename().string(), it->path());
  }
  std::vector<SerialDevice> devices;
  devices.reserve(found.size());
  for (auto& [name, path] : found)
    devices.push_back({name, std::move(path)});
  return devices;
}

std::vector<SerialDevice> listSerialDevices() {
  return listSerialDevices("/sys/class/tty", serialPortDir());
}

}  // namespace platform
