// EmbeddedResourceProvider: serves the web application built into the program under
// "https://player/". A file under the same relative path in the override folder (the
// "html" folder beside the executable) is served instead of the embedded one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "engine/browser/cef_resource_manager.h"

// One link of a client's resource manager. The manager owns it and calls it on TID_IO
// only. The embedded table is built before main and only read afterwards, so no lock
// is needed; each answer descrambles its own copy.
class EmbeddedResourceProvider : public CefResourceManager::Provider {
 public:
  // One embedded file: its scrambled bytes in read-only data and their count.
  struct Entry {
    const uint8_t* data;
    uint64_t size;
  };

  // Serves URLs that begin with `urlPrefix`, preferring files under `overrideFolder`.
  EmbeddedResourceProvider(const std::string& urlPrefix,
                           const std::filesystem::path& overrideFolder);

  // CefResourceManager::Provider methods:
  // Declines URLs outside the prefix; answers every other one with the override file,
  // the embedded file, or 404.
  bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override;

  // The embedded files by relative path ("js/bundle.js"), built at program start.
  static const std::unordered_map<std::string, Entry>& table();

 private:
  const std::filesystem::path overrideFolder_;
  const std::string urlPrefix_;
};
