// HTTPRequestClient: the browser-process half of one cef.net.download. It reads the
// page's download item, fetches the URL with a CefURLRequest into a temporary file
// beside the destination ("<name>.partial"), resumes that file with a range request,
// hashes the content as it arrives, reports throttled progress and exactly one
// completion, and ends a transfer that goes quiet. Only a complete answer whose SHA-1
// matches (when one is given) replaces the destination: the temporary file is synced,
// renamed over it and the folder synced. Until then an earlier destination stays whole.
//
// Folders and the file are opened from a descriptor of the campaigns folder, one
// component at a time and without following links.
//
// Threads: everything on TID_UI except GetAuthCredentials (TID_IO, touches nothing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/sha1.h"
#include "engine/browser/cef_request.h"
#include "engine/browser/net/cef_url_request.h"
#include "engine/browser/net/cef_url_request_client.h"
#include "engine/cef_values.h"
#include "player/browser/ipc_download_callback.h"

// What the item's keys read as, with the defaults for missing or unusable values.
struct DownloadItemFields {
  std::string url;
  std::string path;
  std::string sha;
  uint64_t size = 0;
  double id = 0;
  int64_t timeoutMs = 60000;
};

class HTTPRequestClient : public CefURLRequestClient {
 public:
  static constexpr int64_t kDefaultTimeoutMs = 60000;
  // The suffix of the temporary file beside the destination.
  static constexpr char kPartialSuffix[] = ".partial";

  HTTPRequestClient(CefRefPtr<CefDictionaryValue> item,
                    CefRefPtr<IpcDownloadCallback> callback,
                    int browserId);
  ~HTTPRequestClient() override;

  // Reads "url", "path", "sha", "size", "id" and "timeoutMs" of `item`. A "size" or
  // "timeoutMs" that is NaN, negative or out of range reads as 0 or the default; the
  // time-out is capped at what a GLib timeout holds.
  static DownloadItemFields readItem(CefRefPtr<CefDictionaryValue> item);
  // The request the item asks for: URL, "token" header, method ("POST" exactly, else
  // GET) and the string entries of "headers".
  static CefRefPtr<CefRequest> buildRequest(CefRefPtr<CefDictionaryValue> item);
  // Whether a progress event is reported: with a known total when the transfer moved by
  // more than 1/1000 of it since the last report, else on every 11th event from the first.
  static bool shouldReport(int64_t current, int64_t total, int64_t lastReported, int counter);
  // `url` without user name and password, for log lines.
  static std::string urlForLog(const std::string& url);

  // Starts the download or reports why it cannot start.
  void fetch();
  // Ends the download as "request-aborted".
  void abort();

  const std::filesystem::path& destination() const { return destination_; }
  int browserId() const { return browserId_; }
  bool reportsTo(const IpcDownloadCallback* callback) const {
    return callback == callbackIdentity_;
  }

  // CefURLRequestClient methods:
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
  void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override;
  void OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                          int64_t current,
                          int64_t total) override;
  void OnDownloadData(CefRefPtr<CefURLRequest> request,
                      const void* data,
                      size_t dataLength) override;
  bool GetAuthCredentials(bool isProxy,
                          const CefString& host,
                          int port,
                          const CefString& realm,
                          const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override;

 private:
  // Opens the destination's folder and the temporary file; on a resumable temporary
  // file sets the resume offset and hashes what it holds. An error name on failure.
  std::string openFiles();
  // Decides what to do with the answer once its head is known: false when the download
  // has failed.
  bool checkResponse(CefRefPtr<CefURLRequest> request);
  // Writes all of `data` to the temporary file; false with errno set on failure.
  bool writeAll(const void* data, size_t size);
  // Syncs the temporary file, renames it over the destination and syncs the folder.
  bool commit();
  void closeFile();
  void removePartial();
  void armWatchdog();
  void onWatchdog(uint64_t generation);
  void buildResult(CefRefPtr<CefResponse> response);
  bool verifySha();
  // Reports the result as the completion.
  void succeed();
  void fail(const std::string& errorName);
  void cancelRequest();

  double id_ = 0;
  int fd_ = -1;
  int dirFd_ = -1;
  std::unique_ptr<Sha1> digest_;
  CefRefPtr<IpcDownloadCallback> callback_;
  const IpcDownloadCallback* callbackIdentity_ = nullptr;
  std::filesystem::path destination_;
  std::string fileName_;
  std::string expectedSha_;
  uint64_t expectedSize_ = 0;
  int browserId_ = 0;
  bool done_ = false;
  bool aborted_ = false;
  std::string initError_;
  CefRefPtr<CefDictionaryValue> result_;
  CefRefPtr<CefRequest> request_;
  CefRefPtr<CefURLRequest> urlRequest_;
  std::string urlForLog_;
  int progressCounter_ = 0;
  int64_t lastReported_ = 0;
  int64_t timeoutMs_ = kDefaultTimeoutMs;
  uint64_t generation_ = 0;
  uint64_t resumeOffset_ = 0;
  bool responseChecked_ = false;
  bool writeBody_ = false;  // the answer carries the file's bytes

  IMPLEMENT_REFCOUNTING(HTTPRequestClient);
};
