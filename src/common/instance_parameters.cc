/*
 * Keeps a string map behind a mutex and parses numbers only when asked, so getInt follows the
 * latest set.
 */
#include "common/instance_parameters.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

InstanceParameters& InstanceParameters::getInstance() {
  // Allocated and not deleted, so code that still runs during process exit finds a live map.
  static InstanceParameters* instance = new InstanceParameters;
  return *instance;
}

void InstanceParameters::set(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = value;
}

std::string InstanceParameters::getString(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

int32_t InstanceParameters::getInt(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty())
    return 0;
  const char* begin = it->second.c_str();
  char* end = nullptr;
  errno = 0;
  long value = strtol(begin, &end, 10);
  if (end == begin || *end != '\0')
    return 0;
  // Where long has 64 bits, "3000000000" parses cleanly and is cut to 2147483647; longer digit
  // runs saturate in strtol first and end here too.
  if (value > INT32_MAX)
    return INT32_MAX;
  if (value < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}
