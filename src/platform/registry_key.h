// The per-user registry store: typed values under backslash-separated key paths, kept in
// one SQLite file that every process of the user shares live. Calls return Win32-style
// error codes (the numbers the logs print) and never throw. Key paths and value names
// compare without regard to ASCII case and keep the case of their first write.
// Thread-safety: a RegistryKey may be used from any thread; calls on one key serialise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Error codes of the store.
inline constexpr int32_t kErrorSuccess = 0;
inline constexpr int32_t kErrorFileNotFound = 2;   // no such key or value
inline constexpr int32_t kErrorAccessDenied = 5;   // read-only store; key with sub-keys
inline constexpr int32_t kErrorInvalidHandle = 6;  // the key is not open
inline constexpr int32_t kErrorOutOfMemory = 14;
inline constexpr int32_t kErrorInvalidParameter = 87;    // empty path or component
inline constexpr int32_t kErrorBusy = 170;               // the store stayed locked too long
inline constexpr int32_t kErrorMoreData = 234;           // the caller's buffer is too small
inline constexpr int32_t kErrorNoMoreItems = 259;        // enumeration index past the end
inline constexpr int32_t kErrorRegistryCorrupt = 1015;   // the store file is damaged
inline constexpr int32_t kErrorRegistryIoFailed = 1016;  // the store file cannot be read or written
inline constexpr int32_t kErrorKeyDeleted = 1018;        // the open key was deleted meanwhile
inline constexpr int32_t kErrorDatatypeMismatch = 1629;  // a DWORD/QWORD of the wrong size
inline constexpr int32_t kErrorUnsupportedType = 1630;   // the value has none of the asked types

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;        // UTF-16 code units with a terminating zero unit
inline constexpr uint32_t kRegExpandSz = 2;  // as kRegSz; returned as stored, not expanded
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;   // 4 bytes, host order
inline constexpr uint32_t kRegQword = 11;  // 8 bytes, host order

// Masks of accepted types for RegistryKey::getValue: one bit per type, or any type.
constexpr uint32_t regTypeBit(uint32_t type) {
  return type < 32 ? (1u << type) : 0;
}
inline constexpr uint32_t kRegAnyType = 0xFFFFFFFFu;

class RegistryConnection;

// One open key of the current user's store (the HKEY_CURRENT_USER root). Move-only;
// the destructor closes it.
class RegistryKey {
 public:
  RegistryKey();
  ~RegistryKey();
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // The store file: the user's configuration folder ($XDG_CONFIG_HOME, else
  // ~/.config) / "velkor-signage" / "registry.db", read from the environment at every
  // call. Empty when the user has no home folder.
  static std::filesystem::path storePath();

  // Opens the existing key at `path` (e.g. u"SOFTWARE\\Vendor\\App"); kErrorFileNotFound
  // when it or any key on the way is missing. Closes what this object held before.
  int32_t open(std::u16string_view path);
  // Opens the key at `path`, creating it and every missing key on the way.
  int32_t create(std::u16string_view path);
  // Deletes the key at `path` and its values; kErrorAccessDenied when it has sub-keys,
  // kErrorFileNotFound when it is missing.
  static int32_t deleteKey(std::u16string_view path);

  bool isOpen() const { return connection_ != nullptr; }
  void close();

  // Reads value `name` when its type is in `typeMask`. With `data` null only the size is
  // reported. `*size` is the buffer size in bytes on entry and the value's size on return
  // (also on kErrorMoreData). String types are returned with a terminating zero unit,
  // which is added (and counted) when the stored data lacks it. `type` may be null.
  int32_t getValue(std::u16string_view name,
                   uint32_t typeMask,
                   uint32_t* type,
                   void* data,
                   uint32_t* size) const;
  // Creates or replaces value `name` with `size` bytes of `data` as type `type`.
  int32_t setValue(std::u16string_view name, uint32_t type, const void* data, uint32_t size);
  // Deletes value `name`; kErrorFileNotFound when there is none.
  int32_t deleteValue(std::u16string_view name);
  // The name of the value at `index` in creation order; deleting a value moves the ones
  // after it down by one. kErrorNoMoreItems past the last value; kErrorMoreData when the
  // name and its terminator need more than `nameCapacity` code units (`name` unchanged).
  int32_t enumValue(uint32_t index, std::u16string* name, uint32_t nameCapacity) const;

 private:
  int32_t openOrCreate(std::u16string_view path, bool create);

  std::shared_ptr<RegistryConnection> connection_;
  int64_t id_ = 0;
};

}  // namespace platform
