// Facts about the machine read from the kernel and the firmware tables: the processor's
// model name (/proc/cpuinfo), the firmware's vendor and product (/sys/class/dmi/id),
// the distribution's name (/etc/os-release), the machine architecture (uname) and the
// time since boot (CLOCK_BOOTTIME, suspend included). Every call reads anew. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Outcome of a bounded text read.
struct FactRead {
  bool ok = false;
  int status = 0;  // errno of the failed read; EOVERFLOW when the text is too long
  std::string text;
};

// The longest text a fact may have; a longer one is refused.
inline constexpr size_t kMaxFactLength = 511;

// The first "model name" of `cpuinfo` (default /proc/cpuinfo), blanks around it cut.
FactRead processorName(const std::string& cpuinfo = "/proc/cpuinfo");
// One firmware table field: "sys_vendor" or "product_name" of `folder` (default
// /sys/class/dmi/id), its line feed cut.
FactRead firmwareField(const std::string& field, const std::string& folder = "/sys/class/dmi/id");
// PRETTY_NAME of `osRelease` (default /etc/os-release), quotes and escapes undone;
// not ok when the file cannot be read or has no such line.
FactRead osPrettyName(const std::string& osRelease = "/etc/os-release");
// The kernel's machine name (uname -m: "x86_64", "i686", "aarch64", ...); empty on failure.
std::string machineArchitecture();
// Milliseconds since boot, suspend included.
uint64_t millisecondsSinceBoot();

}  // namespace platform
