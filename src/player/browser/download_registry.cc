#include "player/browser/download_registry.h"

#include "player/browser/http_request_client.h"

DownloadRegistry& DownloadRegistry::instance() {
  static DownloadRegistry* registry = new DownloadRegistry;
  return *registry;
}

void DownloadRegistry::insert(double id, CefRefPtr<HTTPRequestClient> client) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.emplace_back(id, std::move(client));
}

bool DownloadRegistry::hasPath(const std::filesystem::path& path) {
  // A download writes its temporary file before its destination: two downloads overlap
  // when any file of one is a file of the other.
  const std::string& text = path.native();
  const std::string temporary = text + HTTPRequestClient::kPartialSuffix;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : entries_) {
    const std::string& other = entry.second->destination().native();
    if (other == text || other == temporary || other + HTTPRequestClient::kPartialSuffix == text)
      return true;
  }
  return false;
}

void DownloadRegistry::remove(double id, const HTTPRequestClient* client) {
  CefRefPtr<HTTPRequestClient> removed;  // released outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == id && it->second.get() == client) {
      removed = std::move(it->second);
      entries_.erase(it);
      break;
    }
  }
}

CefRefPtr<HTTPRequestClient> DownloadRegistry::find(double id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->first == id)
      return it->second;
  }
  return nullptr;
}

void DownloadRegistry::abortForCallback(const IpcDownloadCallback* callback) {
  std::vector<CefRefPtr<HTTPRequestClient>> found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.second->reportsTo(callback))
        found.push_back(entry.second);
    }
  }
  for (auto& client : found)
    client->abort();
}

void DownloadRegistry::abortAllForBrowser(int browserId) {
  std::vector<CefRefPtr<HTTPRequestClient>> found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.second->browserId() == browserId)
        found.push_back(entry.second);
    }
  }
  for (auto& client : found)
    client->abort();
}

size_t DownloadRegistry::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
