// ContentResourceProvider: serves the files of one folder on disk under an internal
// origin ("https://content/" over the campaigns folder, the test pages under
// "https://player/test/"), with byte ranges. Paths that lead outside the folder, also
// through symbolic links, are answered as missing.
#pragma once

#include <filesystem>
#include <string>

#include "engine/browser/cef_resource_manager.h"

// One link of a client's resource manager. The manager owns it and calls it on TID_IO
// only; it keeps no per-request state and takes no lock.
class ContentResourceProvider : public CefResourceManager::Provider {
 public:
  // Serves URLs that begin with `urlPrefix` from the files under `rootFolder`.
  ContentResourceProvider(const std::string& urlPrefix, const std::filesystem::path& rootFolder);

  // CefResourceManager::Provider methods:
  // Declines URLs outside the prefix; answers every other one with the file's bytes
  // (ranges honoured) or a 404/500 text answer.
  bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override;

 private:
  const std::filesystem::path rootFolder_;
  const std::string urlPrefix_;
};
