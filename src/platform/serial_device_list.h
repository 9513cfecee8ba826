// The machine's serial devices by name, for the page's port list: the terminals of
// /sys/class/tty that sit on a device with a driver, and the entries of one extra folder
// that tests name through the environment. Reads the file system only; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Environment variable naming the extra folder (unset or empty: none).
inline constexpr char kSerialPortDirVariable[] = "VELKOR_SERIAL_PORT_DIR";

struct SerialDevice {
  std::string name;            // the port name the page sees
  std::filesystem::path path;  // what opening the port opens
};

// The extra folder from kSerialPortDirVariable; empty when not set.
std::string serialPortDir();

// Serial devices, sorted by name byte-wise. From `ttyClass`: every entry whose "device"
// has a "driver", except serial-core ports whose "type" reads 0 (no UART behind the
// name), each opened as "/dev/" + name. Then every entry of `extraDir` (when not empty)
// but "." and ".."; a name already listed keeps its terminal.
std::vector<SerialDevice> listSerialDevices(const std::filesystem::path& ttyClass,
                                            const std::string& extraDir);

// The same for /sys/class/tty and serialPortDir().
std::vector<SerialDevice> listSerialDevices();

}  // namespace platform
