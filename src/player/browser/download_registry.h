// DownloadRegistry: the downloads that are running, for the overlap check and for every
// way of aborting one (from the page, from a closing browser, from a vanished frame).
// A download id may be listed more than once (two page contexts both count from 0);
// find gives the latest, and an entry is removed only by the client it holds.
//
// Threads: any; one mutex guards the list, and it is never held while a client aborts.
#pragma once

#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/cef_ref.h"

class HTTPRequestClient;
class IpcDownloadCallback;

class DownloadRegistry {
 public:
  static DownloadRegistry& instance();

  // Lists `client` under `id`; an earlier client of that id stays listed behind it.
  void insert(double id, CefRefPtr<HTTPRequestClient> client);
  // True when a listed client writes `path` or its temporary file, or when `path` is the
  // temporary file of a listed client's destination.
  bool hasPath(const std::filesystem::path& path);
  // Unlists `client` (listed under `id`); other clients of that id stay.
  void remove(double id, const HTTPRequestClient* client);
  // The client listed last under `id`, or null.
  CefRefPtr<HTTPRequestClient> find(double id);
  // Aborts every listed client that reports through `callback`.
  void abortForCallback(const IpcDownloadCallback* callback);
  // Aborts every listed client started for the browser `browserId`.
  void abortAllForBrowser(int browserId);
  // How many clients are listed.
  size_t size();

 private:
  DownloadRegistry() = default;

  std::mutex mutex_;
  std::vector<std::pair<double, CefRefPtr<HTTPRequestClient>>> entries_;
};
