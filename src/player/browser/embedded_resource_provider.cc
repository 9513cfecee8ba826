// EmbeddedResourceProvider: override files from disk, else the descrambled embedded
// files, else 404.
#include "player/browser/embedded_resource_provider.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "common/logger.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/cef_url.h"
#include "engine/thread_check.h"
#include "player/browser/embedded_web_app_file.h"
#include "player/browser/range_file_resource_handler.h"
#include "player/browser/resource_paths.h"

namespace {

std::unordered_map<std::string, EmbeddedResourceProvider::Entry> buildTable() {
  std::unordered_map<std::string, EmbeddedResourceProvider::Entry> table;
  for (size_t i = 0; i < kEmbeddedWebAppFileCount; ++i) {
    const EmbeddedWebAppFile& file = kEmbeddedWebAppFiles[i];
    table.emplace(file.path, EmbeddedResourceProvider::Entry{file.data, file.size});
  }
  return table;
}

// Built during static initialisation, before any request can arrive.
const std::unordered_map<std::string, EmbeddedResourceProvider::Entry> gTable = buildTable();

// The override file's handler, or null when there is none to serve.
CefRefPtr<CefResourceHandler> overrideAnswer(const std::filesystem::path& folder,
                                             const std::string& key,
                                             const std::string& mimeType) {
  const std::filesystem::path file = folder / key;
  if (!ResourcePaths::isLexicallyInside(file, folder))
    return nullptr;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(file, ec)) || ec)
    return nullptr;
  // The file a symbolic link leads to must lie inside the folder too.
  std::error_code folderEc, fileEc;
  const std::filesystem::path realFolder = std::filesystem::canonical(folder, folderEc);
  const std::filesystem::path realFile = std::filesystem::canonical(file, fileEc);
  if (folderEc || fileEc || !ResourcePaths::isLexicallyInside(realFile, realFolder))
    return nullptr;
  // Only regular files are streamed: opening a FIFO or a device could wait or act.
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return nullptr;
  CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForFile(file.string());
  if (!stream)
    return nullptr;
  LOG(INFO) << "[EmbeddedResourceProvider] serving from filesystem override: " << key;
  return new RangeFileResourceHandler(mimeType, static_cast<int64_t>(info.st_size), stream);
}

}  // namespace

EmbeddedResourceProvider::EmbeddedResourceProvider(const std::string& urlPrefix,
                                                   const std::filesystem::path& overrideFolder)
    : overrideFolder_(overrideFolder), urlPrefix_(urlPrefix) {}

const std::unordered_map<std::string, EmbeddedResourceProvider::Entry>&
EmbeddedResourceProvider::table() {
  return gTable;
}

bool EmbeddedResourceProvider::OnRequest(CefRefPtr<CefResourceManager::Request> request) {
  CEF_REQUIRE_IO_THREAD();
  const std::string& url = request->url();
  if (!url.starts_with(urlPrefix_))
    return false;
  LOG(INFO) << "[EmbeddedResourceProvider] loading: " << url;

  CefURLParts parts;
  CefParseURL(url, parts);
  const std::string path = parts.path.ToString();
  const std::string mimeType = ResourcePaths::mimeTypeForPath(path);
  const std::string key = ResourcePaths::relativePath(path);

  if (CefRefPtr<CefResourceHandler> handler = overrideAnswer(overrideFolder_, key, mimeType)) {
    request->Continue(handler);
    return true;
  }

  auto found = gTable.find(key);
  if (found != gTable.end()) {
    std::vector<uint8_t> bytes(found->second.data, found->second.data + found->second.size);
    for (uint8_t& byte : bytes)
      byte ^= kEmbeddedWebAppKey;
    LOG(INFO) << "[EmbeddedResourceProvider] serving from embedded: " << key;
    request->Continue(new RangeFileResourceHandler(mimeType, std::move(bytes)));
    return true;
  }

  LOG(WARNING) << "[EmbeddedResourceProvider] resource not found: " << key;
  const std::string body = "404 Not Found";
  request->Continue(
      new CefStreamResourceHandler(404, "Not Found", "text/plain", {},
                                   CefStreamReader::CreateForData(body.data(), body.size())));
  return true;
}
