// The settings store over platform::RegistryKey. The values of "token" and
// "lockPassword" never reach a log line.
#include "common/settings.h"

#include <cstring>
#include <ios>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "engine/ascii_case.h"
#include "platform/registry_key.h"

namespace {

// Room for 1023 code units and the terminator.
constexpr uint32_t kStringBufferBytes = 2048;
// Name buffer of the clearing loop, in code units with the terminator.
constexpr uint32_t kEnumNameUnits = 256;

constexpr const char* kKeptNames[] = {"developerMode", "fullScreen", "extendedFullScreen",
                                      "forceGeometry", "frameless",  "windowed",
                                      "left",          "top",        "width",
                                      "height"};

// The store matches names without regard to case, so "Token" is the token as well.
bool isSecret(std::string_view name) {
  return ascii::equalsIgnoringCase(name, "token") ||
         ascii::equalsIgnoringCase(name, "lockPassword");
}

// A damaged store (or a file that is no store) fails every call with its own warning;
// this says once per process and file which file it is. The file is left as it is.
// Passes `error` through.
int32_t reportDamage(int32_t error) {
  // Success and all other errors pass straight through, so callers can wrap a registry call in
  // this function and test the result in the same expression.
  if (error != platform::kErrorRegistryCorrupt)
    return error;
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::string path = platform::RegistryKey::storePath().string();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // insert() reports false for a path that is already in the set, which limits the line to one
    // per file. The lock covers only the set, so other threads don't wait while the message is
    // logged.
    if (!reported.insert(path).second)
      return error;
  }
  LOG(ERROR) << "[Settings] The settings store is damaged; it is left untouched:" << path;
  return error;
}

}  // namespace

const std::u16string& Settings::keyPath() {
  // The path is fixed by the first call, so "instance" must have its final value before any
  // setting is read or written. Instance "2" puts " #2" after the first "Velkor Signage"; an empty
  // instance adds nothing.
  static const std::u16string path = [] {
    const std::string instance = InstanceParameters::getInstance().getString("instance");
    std::u16string p = u"SOFTWARE\\Velkor Signage";
    if (!instance.empty())
      p += u" #" + widen(instance);
    p += u"\\Velkor Signage Player";
    return p;
  }();
  return path;
}

std::u16string Settings::widen(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  // The cast through int8_t gives the same result whether plain char is signed or not. Byte 0x41
  // becomes U+0041 and 0xE9 becomes U+FFE9; narrow() keeps the low byte and so restores 0xE9.
  for (char byte : bytes)
    units.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(byte))));
  return units;
}

std::string Settings::narrow(std::u16string_view units) {
  std::string bytes;
  bytes.reserve(units.size());
  for (char16_t unit : units) {
    // Stopping here drops the terminator and whatever follows it, so callers may pass a whole
    // zero-filled buffer. A string with an embedded zero byte comes back cut off at that byte.
    if (unit == 0)
      break;
    bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  return bytes;
}

bool Settings::read(const std::string& name, uint32_t typeMask, void* buffer, uint32_t size) {
  platform::RegistryKey key;
  if (reportDamage(key.open(keyPath())) != platform::kErrorSuccess) {
    LOG(WARNING) << "[Settings] Failed to open registry key: " << name;
    return false;
  }
  uint32_t type = platform::kRegNone;
  // Goes in as the capacity of the buffer and comes back as the size of the value in bytes, which
  // the checks below rely on.
  uint32_t length = size;
  const int32_t error = reportDamage(key.getValue(widen(name), typeMask, &type, buffer, &length));
  if (error != platform::kErrorSuccess) {
    LOG(WARNING) << "[Settings] Failed to read registry value: " << name << std::hex << error;
    return false;
  }
  // The caller's buffer is already filled; the branches from here on only decode it for the log.
  // memcpy() is used because the untyped buffer need not be aligned for an integer.
  if (type == platform::kRegDword && length == 4) {
    uint32_t value = 0;
    memcpy(&value, buffer, sizeof(value));
    if (isSecret(name))
      LOG(INFO) << "[Settings] read REG_DWORD " << name;
    else
      LOG(INFO) << "[Settings] read REG_DWORD " << name << " = " << value;
  } else if (type == platform::kRegQword && length == 8) {
    int64_t value = 0;
    memcpy(&value, buffer, sizeof(value));
    if (isSecret(name))
      LOG(INFO) << "[Settings] read REG_QWORD " << name;
    else
      LOG(INFO) << "[Settings] read REG_QWORD " << name << " = " << static_cast<long long>(value);
  } else if (type == platform::kRegSz) {
    if (isSecret(name)) {
      LOG(INFO) << "[Settings] read REG_SZ " << name;
    } else {
      // The length is in bytes and the view counts code units: "abc" with its terminator is 8
      // bytes, or 4 units, and narrow() drops the last one.
      const auto* units = static_cast<const char16_t*>(buffer);
      LOG(INFO) << "[Settings] read REG_SZ " << name << " = "
                << narrow(std::u16string_view(units, length / sizeof(char16_t)));
    }
  }
  return true;
}

bool Settings::write(const std::string& name, uint32_t type, const void* data, uint32_t size) {
  platform::RegistryKey key;
  if (reportDamage(key.create(keyPath())) != platform::kErrorSuccess) {
    LOG(WARNING) << "[Settings] Failed to open registry key: " << name;
    return false;
  }
  if (reportDamage(key.setValue(widen(name), type, data, size)) != platform::kErrorSuccess) {
    LOG(WARNING) << "[Settings] Failed to write registry value: " << name;
    return false;
  }
  // Any type other than REG_SZ and REG_QWORD is labelled as a REG_DWORD and decoded below from
  // four bytes. That fits the three setters; a further type would need its own branch in both
  // places.
  const char* label = type == platform::kRegSz      ? "[Settings] wrote REG_SZ "
                      : type == platform::kRegQword ? "[Settings] wrote REG_QWORD "
                                                    : "[Settings] wrote REG_DWORD ";
  if (isSecret(name)) {
    LOG(INFO) << label << name;
  } else if (type == platform::kRegSz) {
    const auto* units = static_cast<const char16_t*>(data);
    LOG(INFO) << label << name << " = "
              << narrow(std::u16string_view(units, size / sizeof(char16_t)));
  } else if (type == platform::kRegQword) {
    int64_t value = 0;
    memcpy(&value, data, sizeof(value));
    LOG(INFO) << label << name << " = " << static_cast<long long>(value);
  } else {
    uint32_t value = 0;
    memcpy(&value, data, sizeof(value));
    LOG(INFO) << label << name << " = " << value;
  }
  return true;
}

bool Settings::getBool(const std::string& name) {
  uint32_t value = 0;
  // The mask admits only REG_DWORD, so a value stored as text fails here and is read again as a
  // string. A missing value therefore logs warnings from both attempts. The text must be exactly
  // "true"; "TRUE" and "1" give false.
  if (read(name, platform::regTypeBit(platform::kRegDword), &value, sizeof(value)))
    return value != 0;
  return getString(name) == "true";
}

int64_t Settings::getInt64(const std::string& name) {
  unsigned char buffer[8] = {};
  if (!read(name,
            platform::regTypeBit(platform::kRegQword) | platform::regTypeBit(platform::kRegDword),
            buffer, sizeof(buffer)))
    return 0;
  // A REG_DWORD fills the low four bytes of the zeroed buffer.
  int64_t value = 0;
  // This relies on little-endian byte order. A REG_DWORD of 0xFFFFFFFF leaves the upper four bytes
  // zero and gives 4294967295, not -1.
  memcpy(&value, buffer, sizeof(value));
  return value;
}

std::string Settings::getString(const std::string& name) {
  char16_t buffer[kStringBufferBytes / sizeof(char16_t)] = {};
  if (!read(name, platform::regTypeBit(platform::kRegSz), buffer, kStringBufferBytes))
    return "";
  // read() doesn't hand back the length, so the whole array is passed and narrow() finds the end
  // at the first zero unit. This is why the buffer is zeroed first.
  return narrow(std::u16string_view(buffer, std::size(buffer)));
}

bool Settings::setBool(const std::string& name, bool value) {
  const uint32_t data = value ? 1 : 0;
  return write(name, platform::kRegDword, &data, sizeof(data));
}

bool Settings::setInt64(const std::string& name, int64_t value) {
  return write(name, platform::kRegQword, &value, sizeof(value));
}

void Settings::setString(const std::string& name, const std::string& value) {
  // The size passed on counts the terminator: "abc" is written as 8 bytes. An empty string is
  // stored as 2 bytes, so the value stays in the key with empty text and is not deleted.
  const std::u16string units = widen(value);
  // c_str() supplies the terminating zero unit.
  write(name, platform::kRegSz, units.c_str(),
        static_cast<uint32_t>((units.size() + 1) * sizeof(char16_t)));
}

void Settings::clearSettings() {
  LOG(INFO) << "[Settings] clearSettings";
  platform::RegistryKey key;
  if (reportDamage(key.open(keyPath())) != platform::kErrorSuccess) {
    LOG(WARNING) << "[Settings] Error opening key";
    return;
  }
  // Moves on only past values that stay, because a deletion shifts the later ones down. With "a",
  // "width", "b": "a" is deleted at 0, "width" is then at 0 and kept, "b" is deleted at 1, and the
  // next query at 1 ends the loop.
  uint32_t index = 0;
  while (true) {
    std::u16string name;
    int32_t error = reportDamage(key.enumValue(index, &name, kEnumNameUnits));
    // A name too long for the buffer is cleared as well, and so is everything after it.
    if (error == platform::kErrorMoreData)
      error = key.enumValue(index, &name, std::numeric_limits<uint32_t>::max());
    if (error != platform::kErrorSuccess)
      break;
    bool kept = false;
    // The kept names are widened because enumValue() delivers UTF-16 names.
    for (const char* keptName : kKeptNames)
      kept = kept || name == widen(keptName);
    if (kept) {
      ++index;
      continue;
    }
    if (reportDamage(key.deleteValue(name)) != platform::kErrorSuccess) {
      LOG(WARNING) << "[Settings] Error deleting registry key";
      // Without this step a value that cannot be deleted would be found at the same index again
      // and the loop would never end.
      ++index;
    }
  }
}
