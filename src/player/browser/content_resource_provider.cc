// ContentResourceProvider: maps a URL path onto a file below the root folder and
// streams it through a RangeFileResourceHandler.
#include "player/browser/content_resource_provider.h"

#include <sys/stat.h>

#include <system_error>

#include "common/logger.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/cef_url.h"
#include "engine/thread_check.h"
#include "player/browser/range_file_resource_handler.h"
#include "player/browser/resource_paths.h"
#include "player/services/remote_view_manager.h"

namespace {

// Answers requests under one URL prefix from a root folder, on the IO thread. OnRequest returns
// false for other URLs, which leaves them to the next provider, and otherwise passes exactly one
// handler to Continue and returns true. Files and screenshots go out through a range-capable
// handler, failures as short plain-text answers. A path is checked against the root as written and
// again with its links resolved, before the file is opened.
CefRefPtr<CefResourceHandler> textAnswer(int status,
                                         const std::string& statusText,
                                         const std::string& body) {
  return new CefStreamResourceHandler(status, statusText, "text/plain", {},
                                      CefStreamReader::CreateForData(body.data(), body.size()));
}

CefRefPtr<CefResourceHandler> notFound() {
  return textAnswer(404, "Not Found", "404 Not Found");
}

}  // namespace

ContentResourceProvider::ContentResourceProvider(const std::string& urlPrefix,
                                                 const std::filesystem::path& rootFolder)
    : rootFolder_(rootFolder), urlPrefix_(urlPrefix) {}

bool ContentResourceProvider::OnRequest(CefRefPtr<CefResourceManager::Request> request) {
  CEF_REQUIRE_IO_THREAD();
  const std::string& url = request->url();
  if (!url.starts_with(urlPrefix_))
    return false;

  CefRequest::HeaderMap headers;
  request->request()->GetHeaderMap(headers);
  for (const auto& [name, value] : headers)
    LOG(VERBOSE) << "[ContentResourceProvider] Header: " << name << ": " << value;
  LOG(INFO) << "[ContentResourceProvider] loading file." << url;

  CefURLParts parts;
  CefParseURL(url, parts);
  // The path excludes query and fragment, so "/a.png?v=2" is looked up as "/a.png".
  const std::string path = parts.path.ToString();
  const std::string mimeType = ResourcePaths::mimeTypeForPath(path);

  // Matches by beginning, so "/screenshot.jpg" is answered with a fresh capture too and never
  // looked up as a file.
  if (path.starts_with("/screenshot")) {
    LOG(INFO) << "[ContentResourceProvider] get https://content/screenshot";
    std::vector<uint8_t> jpeg = RemoteViewManager::instance().screenCapture();
    if (jpeg.empty()) {
      LOG(WARNING) << "[ContentResourceProvider] screenshot capture returned no data";
      request->Continue(textAnswer(500, "Internal Server Error", "500 Screenshot capture failed"));
      return true;
    }
    request->Continue(new RangeFileResourceHandler("image/jpeg", std::move(jpeg)));
    return true;
  }

  LOG(INFO) << "[ContentResourceProvider] get " << path;
  const std::filesystem::path fullPath = rootFolder_ / ResourcePaths::relativePath(path);
  LOG(INFO) << "[ContentResourceProvider] resolved fullpath: " << fullPath.string();

  // A path that is simply not there reports the system's text for error code 0.
  const std::string noError = std::error_code().message();
  // Different causes share one 404 answer; the reason goes to the log only. The result is true
  // because the request has been answered, so callers can return it directly.
  auto missing = [&](const std::string& errorText) {
    LOG(WARNING) << "[ContentResourceProvider] resource does not exist or error: " << path
                 << " fullpath: " << fullPath.string() << " ec: " << errorText;
    request->Continue(notFound());
    return true;
  };

  // Comes before the first file system call, so a path that leads out of the folder is not even
  // looked up.
  if (!ResourcePaths::isLexicallyInside(fullPath, rootFolder_))
    return missing(noError);

  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(fullPath, ec);
  // Tested before ec, which may also be set for a missing file, so that this ordinary case logs
  // the code 0 text.
  if (status.type() == std::filesystem::file_type::not_found)
    return missing(noError);
  if (ec || !std::filesystem::exists(status))
    return missing(ec ? ec.message() : noError);

  // The file a symbolic link leads to must lie inside the folder too.
  std::error_code rootEc, fileEc;
  // The root is resolved as well, because it may itself be reached through a link. If
  // "/srv/content" led to "/data/content", a resolved file would never lie inside the unresolved
  // root.
  const std::filesystem::path realRoot = std::filesystem::canonical(rootFolder_, rootEc);
  const std::filesystem::path realFile = std::filesystem::canonical(fullPath, fileEc);
  if (rootEc || fileEc || !ResourcePaths::isLexicallyInside(realFile, realRoot))
    return missing(noError);

  // stat gives a size for folders too; those fail below, as streams.
  struct stat info {};
  // The file can vanish or become unreadable after the checks above; that gives a 500, not a 404.
  if (::stat(fullPath.c_str(), &info) != 0) {
    LOG(WARNING) << "[ContentResourceProvider] can't get resource file size: " << path;
    request->Continue(textAnswer(500, "Internal Server Error", "500 Internal Server Error"));
    return true;
  }

  // Only regular files are streamed: opening a FIFO or a device could wait or act.
  CefRefPtr<CefStreamReader> stream =
      S_ISREG(info.st_mode) ? CefStreamReader::CreateForFile(fullPath.string()) : nullptr;
  // Reached for folders and other non-regular files as well as for files that cannot be opened.
  if (!stream) {
    LOG(ERROR) << "[ContentResourceProvider] failed to get stream reader";
    request->Continue(textAnswer(500, "Internal Server Error", "500 Cannot read file"));
    return true;
  }

  // The MIME type comes from the URL path, not from the file's content, and the size is the one
  // stat reported before the stream was opened.
  request->Continue(
      new RangeFileResourceHandler(mimeType, static_cast<int64_t>(info.st_size), stream));
  return true;
}
