// Process-wide string parameters; the one key in use is "instance": empty for the
// default instance, else the instance number "2" to "8". Set by the programs' entry
// points before anything reads it. Thread-safe: one mutex serialises every access.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

class InstanceParameters {
 public:
  // The one object, built on first use.
  static InstanceParameters& getInstance();

  // Inserts or replaces the value of `key`.
  void set(const std::string& key, const std::string& value);
  // A copy of the value of `key`, or "" when absent.
  std::string getString(const std::string& key) const;
  // The value read as a base-10 32-bit integer (clamped to its range); 0 when absent,
  // empty, not a number or followed by other characters.
  int32_t getInt(const std::string& key) const;

 private:
  InstanceParameters() = default;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> values_;
};
