#include "player/browser/http_request_client.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/logger.h"
#include "engine/cef_json.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "platform/child_process.h"
#include "player/browser/download_registry.h"
#include "player/renderer/file_manager_renderer.h"

namespace {

constexpr size_t kHashReadSize = 256 * 1024;
// 2^64 as a double: doubles from here on do not fit an unsigned 64-bit integer.
constexpr double kTwoTo64 = 18446744073709551616.0;

std::string systemText(int code) {
  return platform::errorText(code);
}

// The first byte offset of a "Content-Range: bytes a-b/c" value, or -1.
int64_t contentRangeStart(CefRefPtr<CefResponse> response) {
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  for (const auto& [name, value] : headers) {
    std::string key = name.ToString();
    for (char& c : key)
      c = static_cast<char>(g_ascii_tolower(c));
    if (key != "content-range")
      continue;
    std::string text = value.ToString();
    if (text.rfind("bytes ", 0) != 0)
      return -1;
    size_t at = 6;
    while (at < text.size() && text[at] == ' ')
      ++at;
    int64_t start = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 18) {
      start = start * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    return digits > 0 && at < text.size() && text[at] == '-' ? start : -1;
  }
  return -1;
}

// The failure to make a destination's folders: the error's category, ":" and its code.
void logParentFailure(int code) {
  const std::error_code error(code, std::generic_category());
  LOG(WARNING) << "[HTTPRequestClient] create parent directories failed" << error.category().name()
               << ":" << error.value();
}

std::string jsonOf(CefRefPtr<CefDictionaryValue> dictionary) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(dictionary);
  return CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
}

}  // namespace

DownloadItemFields HTTPRequestClient::readItem(CefRefPtr<CefDictionaryValue> item) {
  DownloadItemFields fields;
  if (!item)
    return fields;
  fields.url = item->GetString("url").ToString();
  fields.path = item->GetString("path").ToString();
  fields.sha = item->GetString("sha").ToString();
  if (item->GetType("size") == VTYPE_INT) {
    const int size = item->GetInt("size");
    fields.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  } else if (item->GetType("size") == VTYPE_DOUBLE) {
    const double size = item->GetDouble("size");
    fields.size = size >= 0 && size < kTwoTo64 ? static_cast<uint64_t>(size) : 0;
  }
  if (item->GetType("id") == VTYPE_INT)
    fields.id = item->GetInt("id");
  else if (item->GetType("id") == VTYPE_DOUBLE)
    fields.id = item->GetDouble("id");
  if (item->GetType("timeoutMs") == VTYPE_INT) {
    const int timeout = item->GetInt("timeoutMs");
    if (timeout > 0)
      fields.timeoutMs = timeout;
  } else if (item->GetType("timeoutMs") == VTYPE_DOUBLE) {
    const double timeout = std::trunc(item->GetDouble("timeoutMs"));
    if (timeout >= 1)
      fields.timeoutMs = timeout < static_cast<double>(G_MAXUINT) ? static_cast<int64_t>(timeout)
                                                                  : static_cast<int64_t>(G_MAXUINT);
  }
  return fields;
}

CefRefPtr<CefRequest> HTTPRequestClient::buildRequest(CefRefPtr<CefDictionaryValue> item) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(item->GetString("url"));
  const CefString token = item->GetString("token");
  if (!token.empty())
    request->SetHeaderByName("token", token, true);
  request->SetMethod(item->GetString("method").ToString() == "POST" ? "POST" : "GET");
  if (item->GetType("headers") == VTYPE_DICTIONARY) {
    CefRefPtr<CefDictionaryValue> headers = item->GetDictionary("headers");
    CefDictionaryValue::KeyList keys;
    headers->GetKeys(keys);
    for (const CefString& key : keys) {
      if (headers->GetType(key) == VTYPE_STRING)
        request->SetHeaderByName(key, headers->GetString(key), true);
    }
  }
  return request;
}

bool HTTPRequestClient::shouldReport(int64_t current,
                                     int64_t total,
                                     int64_t lastReported,
                                     int counter) {
  if (total > 0)
    return (current - lastReported) * 1000 / total > 1;
  return counter == 0;
}

std::string HTTPRequestClient::urlForLog(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos)
    return url;
  const size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos)
    end = url.size();
  const size_t at = url.rfind('@', end - 1);
  if (at == std::string::npos || at < start || end == start)
    return url;
  return url.substr(0, start) + url.substr(at + 1);
}

HTTPRequestClient::HTTPRequestClient(CefRefPtr<CefDictionaryValue> item,
                                     CefRefPtr<IpcDownloadCallback> callback,
                                     int browserId)
    : browserId_(browserId) {
  const DownloadItemFields fields = readItem(item);
  id_ = fields.id;
  expectedSha_ = fields.sha;
  expectedSize_ = fields.size;
  callback_ = std::move(callback);
  callbackIdentity_ = callback_.get();
  timeoutMs_ = fields.timeoutMs;
  LOG(INFO) << "[HTTPRequestClient] ctor " << id_ << "/" << fields.path << expectedSha_;
  if (!callback_) {
    LOG(ERROR) << "[HTTPRequestClient] null callback detected";
    aborted_ = true;
    return;
  }
  if (fields.path.empty()) {
    LOG(WARNING) << "[HTTPRequestClient] download with empty destination";
    initError_ = "invalid-argument-destination";
    return;
  }
  std::string pagePath = "/" + fields.path;
  for (char& c : pagePath)
    if (c == '/')
      c = '\\';
  destination_ = FileManagerRenderer::resolveLocalPath(pagePath);
  if (fields.url.empty()) {
    LOG(WARNING) << "[HTTPRequestClient] download with empty url";
    initError_ = "invalid-argument-url";
    return;
  }
  urlForLog_ = urlForLog(fields.url);
  request_ = buildRequest(item);
}

HTTPRequestClient::~HTTPRequestClient() {
  LOG(INFO) << "[HTTPRequestClient] ~dtor" << id_;
  closeFile();
}

void HTTPRequestClient::fetch() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[HTTPRequestClient] fetch entry id=" << id_ << " path=" << destination_.string();
  if (aborted_) {
    LOG(INFO) << "[HTTPRequestClient] fetch aborted-early-return id=" << id_;
    fail("request-aborted");
    return;
  }
  if (!initError_.empty()) {
    LOG(INFO) << "[HTTPRequestClient] fetch init_error-early-return id=" << id_
              << " err=" << initError_;
    fail(initError_);
    return;
  }
  // Checked before any file is opened: the other download's temporary file stays as it is.
  if (!destination_.empty() && DownloadRegistry::instance().hasPath(destination_)) {
    LOG(ERROR) << "[HTTPRequestClient] fetch overlapping-early-return id=" << id_
               << " path=" << destination_.string();
    fail("overlapping-download-request");
    return;
  }
  DownloadRegistry::instance().insert(id_, this);
  LOG(INFO) << "[HTTPRequestClient] fetch post-insert id=" << id_;
  const std::string openError = openFiles();
  if (!openError.empty()) {
    LOG(ERROR) << "[HTTPRequestClient] opened stream is in failed state";
    fail(openError);
    return;
  }
  if (resumeOffset_ > 0) {
    LOG(INFO) << "[HTTPRequestClient] Re-getting file from: " << resumeOffset_;
    request_->SetHeaderByName("Range", "bytes=" + std::to_string(resumeOffset_) + "-", true);
  }
  LOG(INFO) << "[HTTPRequestClient] fetch about-to-create-url-request id=" << id_
            << " url=" << urlForLog_;
  urlRequest_ = CefURLRequest::Create(request_, this, nullptr);
  if (!urlRequest_) {
    LOG(WARNING) << "[HTTPRequestClient] CefURLRequest::Create returned null" << urlForLog_;
    fail("invalid-argument-request");
    return;
  }
  LOG(INFO) << "[HTTPRequestClient] fetch url-request-created id=" << id_
            << " status=" << static_cast<int>(urlRequest_->GetRequestStatus());
  armWatchdog();
}

std::string HTTPRequestClient::openFiles() {
  const std::filesystem::path root = FileManagerRenderer::getRoot();
  const std::string& rootText = root.native();
  const std::string& destinationText = destination_.native();
  if (destination_.empty() || root.empty() || destinationText.size() <= rootText.size() + 1 ||
      destinationText.compare(0, rootText.size(), rootText) != 0 ||
      destinationText[rootText.size()] != '/') {
    return "open-failed";  // outside the campaigns folder, or the folder itself
  }
  std::vector<std::string> components;
  std::string rest = destinationText.substr(rootText.size() + 1);
  for (size_t at = 0; at <= rest.size();) {
    size_t slash = rest.find('/', at);
    if (slash == std::string::npos)
      slash = rest.size();
    if (slash > at)
      components.push_back(rest.substr(at, slash - at));
    at = slash + 1;
  }
  if (components.empty())
    return "open-failed";
  std::error_code error;
  std::filesystem::create_directories(root, error);
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    logParentFailure(errno);
    return "open-failed";
  }
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    const char* name = components[i].c_str();
    if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST)
      logParentFailure(errno);
    const int next = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int code = errno;
    ::close(dir);
    if (next < 0) {
      LOG(WARNING) << "[HTTPRequestClient] cannot open folder" << components[i] << systemText(code);
      return "open-failed";
    }
    dir = next;
  }
  fileName_ = components.back();
  struct stat st;
  if (::fstatat(dir, fileName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    ::close(dir);
    return "open-failed";
  }
  const std::string partial = fileName_ + kPartialSuffix;
  const int fd = ::openat(dir, partial.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    LOG(WARNING) << "[HTTPRequestClient] cannot open" << partial << systemText(errno);
    ::close(dir);
    return "open-failed";
  }
  dirFd_ = dir;
  fd_ = fd;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    return "open-failed";
  digest_ = std::make_unique<Sha1>();
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > 0 && expectedSize_ > 0 && size < expectedSize_) {
    LOG(WARNING) << "[HTTPRequestClient] found partial " << size << " appending to file";
    LOG(INFO) << "[HTTPRequestClient] partial download exists, updating sha of"
              << destination_.string();
    std::vector<char> buffer(kHashReadSize);
    uint64_t offset = 0;
    while (offset < size) {
      const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      digest_->update(buffer.data(), static_cast<size_t>(got));
      offset += static_cast<uint64_t>(got);
    }
    if (offset != size || ::lseek(fd_, 0, SEEK_END) < 0)
      return "general-failure";
    resumeOffset_ = size;
  } else if (::ftruncate(fd_, 0) != 0) {
    return "general-failure";
  }
  return "";
}

bool HTTPRequestClient::checkResponse(CefRefPtr<CefURLRequest> request) {
  responseChecked_ = true;
  CefRefPtr<CefResponse> response = request ? request->GetResponse() : nullptr;
  const int status = response ? response->GetStatus() : 0;
  if (status == 206) {
    const int64_t start = contentRangeStart(response);
    if (start < 0 || static_cast<uint64_t>(start) != resumeOffset_) {
      LOG(WARNING) << "[HTTPRequestClient] partial answer starts at" << start << "not at"
                   << resumeOffset_;
      removePartial();
      fail("request-failed");
      cancelRequest();
      return false;
    }
    writeBody_ = true;
  } else if (status >= 200 && status < 300) {
    if (resumeOffset_ > 0) {
      LOG(INFO) << "[HTTPRequestClient] range not honoured, starting again from 0";
      if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) {
        LOG(ERROR) << "[HTTPRequestClient] write failed:" << systemText(errno);
        fail("write-failure");
        cancelRequest();
        return false;
      }
      digest_ = std::make_unique<Sha1>();
      resumeOffset_ = 0;
    }
    writeBody_ = true;
  }
  return true;
}

bool HTTPRequestClient::writeAll(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      if (written == 0)
        errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool HTTPRequestClient::commit() {
  const std::string partial = fileName_ + kPartialSuffix;
  const char* step = "fsync";
  bool ok = ::fsync(fd_) == 0;
  if (ok) {
    step = "rename";
    ok = ::renameat(dirFd_, partial.c_str(), dirFd_, fileName_.c_str()) == 0;
  }
  if (ok) {
    step = "folder fsync";
    ok = ::fsync(dirFd_) == 0;
  }
  if (!ok)
    LOG(ERROR) << "[HTTPRequestClient]" << step << "failed for" << destination_.string() << ":"
               << systemText(errno);
  return ok;
}

void HTTPRequestClient::closeFile() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  if (dirFd_ >= 0)
    ::close(dirFd_);
  dirFd_ = -1;
}

void HTTPRequestClient::removePartial() {
  if (dirFd_ < 0)
    return;
  const std::string partial = fileName_ + kPartialSuffix;
  if (::unlinkat(dirFd_, partial.c_str(), 0) != 0 && errno != ENOENT)
    LOG(WARNING) << "[HTTPRequestClient] failed to delete failed download" << systemText(errno);
}

void HTTPRequestClient::cancelRequest() {
  if (urlRequest_ && !aborted_)
    urlRequest_->Cancel();
}

void HTTPRequestClient::OnDownloadData(CefRefPtr<CefURLRequest> request,
                                       const void* data,
                                       size_t dataLength) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[HTTPRequestClient] OnDownloadData id=" << id_ << " len=" << dataLength;
  if (done_)
    return;
  armWatchdog();
  if (!responseChecked_ && !checkResponse(request))
    return;
  if (!writeBody_)
    return;  // an error answer's body is not the file
  digest_->update(data, dataLength);
  if (fd_ < 0) {
    LOG(ERROR) << "[HTTPRequestClient] opened stream is in failed state";
    fail("open-failed");
    cancelRequest();
  } else if (!writeAll(data, dataLength)) {
    LOG(ERROR) << "[HTTPRequestClient] write failed:" << systemText(errno);
    fail("write-failure");
    cancelRequest();
  }
}

void HTTPRequestClient::OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                                           int64_t current,
                                           int64_t total) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[HTTPRequestClient] OnDownloadProgress id=" << id_ << " current=" << current
            << " total=" << total;
  if (done_)
    return;
  armWatchdog();
  if (!responseChecked_ && !checkResponse(request))
    return;
  if (!result_)
    buildResult(request->GetResponse());
  result_->SetDouble("current", static_cast<double>(current));
  result_->SetDouble("total", static_cast<double>(total));
  if (shouldReport(current, total, lastReported_, progressCounter_)) {
    if (callback_)
      callback_->Success(jsonOf(result_));
    lastReported_ = current;
  }
  if (++progressCounter_ > 10)
    progressCounter_ = 0;
}

void HTTPRequestClient::OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) {}

void HTTPRequestClient::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<HTTPRequestClient> self(this);
  const cef_urlrequest_status_t status = request->GetRequestStatus();
  LOG(INFO) << "[HTTPRequestClient] OnRequestComplete id=" << id_
            << " status=" << static_cast<int>(status)
            << " error=" << static_cast<int>(request->GetRequestError());
  if (!result_)
    buildResult(request->GetResponse());
  if (status == UR_SUCCESS && !done_) {
    LOG(INFO) << "[HTTPRequestClient] request completed";
    ++generation_;
    if (responseChecked_ || checkResponse(request)) {
      if (!writeBody_) {
        // An error answer: nothing was written, nothing is replaced. A resumed file goes
        // too, or every later download of the path would ask for the same range again;
        // with a "sha" the answer brought none of the file's bytes to check.
        removePartial();
        digest_ = std::make_unique<Sha1>();
        if (verifySha())
          succeed();
        else
          fail("sha-mismatch");
      } else if (!verifySha()) {
        removePartial();
        fail("sha-mismatch");
      } else if (!commit()) {
        fail("write-failure");
      } else {
        succeed();
      }
    }
  } else if (!done_) {
    LOG(WARNING) << "[HTTPRequestClient] OnRequestCompleted status:" << static_cast<int>(status)
                 << " error_code:" << static_cast<int>(request->GetRequestError());
    fail(status == UR_CANCELED ? "request-aborted" : "request-failed");
  }
  closeFile();
  DownloadRegistry::instance().remove(id_, this);
  urlRequest_ = nullptr;
}

void HTTPRequestClient::succeed() {
  const std::string json = jsonOf(result_);
  if (callback_) {
    LOG(INFO) << "[HTTPRequestClient] callback success" << id_;
    callback_->Failure(0, json);
    callback_ = nullptr;
  }
  DownloadRegistry::instance().remove(id_, this);
}

bool HTTPRequestClient::GetAuthCredentials(bool,
                                           const CefString&,
                                           int,
                                           const CefString&,
                                           const CefString&,
                                           CefRefPtr<CefAuthCallback>) {
  LOG(WARNING) << "GetAuthCredentials";
  return false;
}

void HTTPRequestClient::armWatchdog() {
  const uint64_t generation = ++generation_;
  CefRefPtr<HTTPRequestClient> self(this);
  if (!CefPostDelayedTask(
          TID_UI, [self, generation] { self->onWatchdog(generation); }, timeoutMs_))
    LOG(ERROR) << "[HTTPRequestClient] failed to post watchdog tick to UI thread";
}

void HTTPRequestClient::onWatchdog(uint64_t generation) {
  CEF_REQUIRE_UI_THREAD();
  if (generation != generation_ || done_ || aborted_)
    return;
  LOG(WARNING) << "[HTTPRequestClient] watchdog fired id=" << id_ << " no activity for "
               << timeoutMs_ << "ms";
  fail("request-timeout");
  if (urlRequest_)
    urlRequest_->Cancel();
}

void HTTPRequestClient::abort() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[HTTPRequestClient] abort" << id_;
  aborted_ = true;
  if (urlRequest_)
    urlRequest_->Cancel();
}

void HTTPRequestClient::buildResult(CefRefPtr<CefResponse> response) {
  result_ = CefDictionaryValue::Create();
  result_->SetInt("status", response ? response->GetStatus() : 0);
  result_->SetString("message", response ? response->GetStatusText() : CefString());
  CefRefPtr<CefDictionaryValue> headers = CefDictionaryValue::Create();
  if (response) {
    CefResponse::HeaderMap map;
    response->GetHeaderMap(map);
    for (const auto& [name, value] : map)
      headers->SetString(name, value);
  }
  result_->SetDictionary("headers", headers);
}

bool HTTPRequestClient::verifySha() {
  if (expectedSha_.empty()) {
    LOG(INFO) << "[HTTPRequestClient] no shasum to check " << destination_.string();
    return true;
  }
  const std::string digest = digest_ ? digest_->finalize() : std::string();
  if (digest == expectedSha_) {
    LOG(INFO) << "[HTTPRequestClient] shasum matched, SUCCESS " << destination_.string();
    return true;
  }
  LOG(WARNING) << "[HTTPRequestClient] shasum mismatch, expected: " << expectedSha_
               << " calculated: " << digest << " for " << destination_.string();
  return false;
}

void HTTPRequestClient::fail(const std::string& errorName) {
  CefRefPtr<CefDictionaryValue> failure = CefDictionaryValue::Create();
  failure->SetInt("status", 0);
  failure->SetString("message", errorName);
  const std::string json = jsonOf(failure);
  ++generation_;
  done_ = true;
  // An empty temporary file holds nothing to resume.
  struct stat st;
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size == 0)
    removePartial();
  DownloadRegistry::instance().remove(id_, this);
  if (callback_) {
    LOG(INFO) << "[HTTPRequestClient] callback failure" << id_;
    callback_->Failure(0, json);
    callback_ = nullptr;
  }
}
