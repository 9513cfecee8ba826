// Settings: typed values (bool, 64-bit integer, string) in the instance's key of the
// per-user registry store. Every call opens the key, does one read or write, logs it and
// closes the key, so all processes see each other's values at once; nothing is cached
// but the key path. Callable from any thread; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class Settings {
 public:
  // True for a REG_DWORD that is not 0, else for the REG_SZ text "true"; else false.
  static bool getBool(const std::string& name);
  // A REG_QWORD, or a REG_DWORD zero-extended; 0 when the value cannot be read.
  static int64_t getInt64(const std::string& name);
  // A REG_SZ of at most 1023 code units, narrowed to one byte per unit; "" when the
  // value is missing, of another type or longer.
  static std::string getString(const std::string& name);

  // Writes REG_DWORD 1 or 0, creating the key when needed; false on failure.
  static bool setBool(const std::string& name, bool value);
  // Writes REG_QWORD, creating the key when needed; false on failure.
  static bool setInt64(const std::string& name, int64_t value);
  // Writes REG_SZ: one code unit per byte, sign-extended, and a terminating zero unit.
  static void setString(const std::string& name, const std::string& value);

  // Deletes every value of the key except the window geometry and mode values and
  // "developerMode".
  static void clearSettings();

  // The instance's key path: "SOFTWARE\Velkor Signage", " #" and the instance digit for
  // instances 2 to 8, then "\Velkor Signage Player". Built once, on the first call from
  // any thread, from InstanceParameters "instance"; kept for the life of the process.
  static const std::u16string& keyPath();

  // One code unit per byte, sign-extended (0x80 becomes U+FF80).
  static std::u16string widen(std::string_view bytes);
  // The low byte of each code unit, up to the first zero unit.
  static std::string narrow(std::u16string_view units);

 private:
  // Reads `name` when its type is in `typeMask` into `buffer` (`size` bytes, zeroed by
  // the caller) and logs it; false, with a warning, on any failure.
  static bool read(const std::string& name, uint32_t typeMask, void* buffer, uint32_t size);
  // Writes `size` bytes of `data` as `type` and logs it; false, with a warning, on failure.
  static bool write(const std::string& name, uint32_t type, const void* data, uint32_t size);
};
