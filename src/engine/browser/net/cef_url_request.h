// CefURLRequest: one HTTP(S) request made by the browser process itself, outside any
// page. The transfer runs on TID_IO over libsoup; the body streams to the client in
// chunks with bounded buffering (the transfer waits while the client is behind), and
// events reach the client on the thread that created the request. Redirects are
// followed; every certificate error fails the request.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/browser/cef_errorcode.h"
#include "engine/browser/cef_request.h"
#include "engine/browser/cef_request_context.h"
#include "engine/browser/cef_response.h"
#include "engine/browser/net/cef_url_request_client.h"
#include "engine/cef_ref.h"

enum cef_urlrequest_status_t {
  UR_UNKNOWN = 0,
  UR_SUCCESS,
  UR_IO_PENDING,
  UR_CANCELED,
  UR_FAILED,
};

namespace engine {
class UrlRequestJob;
}

class CefURLRequest : public virtual CefBaseRefCounted {
 public:
  // Starts `request` (a copy of it is taken) and reports to `client`. Call on a thread
  // that runs a GLib main context (TID_UI, TID_IO, or any thread whose thread-default
  // context is iterated): the client's events are dispatched there. `requestContext`
  // is accepted for the call's shape; every request uses the engine's one network
  // setup. Null when `request` or `client` is null or the IO thread is not running.
  // A URL that is not http or https fails later, through OnRequestComplete.
  static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request,
                                         CefRefPtr<CefURLRequestClient> client,
                                         CefRefPtr<CefRequestContext> requestContext);

  ~CefURLRequest() override;

  // The copy of the request being sent.
  CefRefPtr<CefRequest> GetRequest();
  CefRefPtr<CefURLRequestClient> GetClient();

  // UR_IO_PENDING until the request ends, then UR_SUCCESS (an answer was received in
  // full, whatever its HTTP status), UR_FAILED or UR_CANCELED. Thread-safe.
  cef_urlrequest_status_t GetRequestStatus();
  // ERR_NONE, or why the request failed (ERR_ABORTED once canceled). Thread-safe.
  cef_errorcode_t GetRequestError();
  // The final answer's status, status text, MIME type and headers once they have
  // arrived (redirects followed); an empty response (status 0) when the request ended
  // without one; null before. Thread-safe.
  CefRefPtr<CefResponse> GetResponse();

  // Ends the transfer. From then on no data or progress reaches the client, the status
  // is UR_CANCELED with ERR_ABORTED, and OnRequestComplete follows (posted, never inside
  // this call). Nothing happens once the request has completed. Thread-safe.
  void Cancel();

 private:
  friend class engine::UrlRequestJob;

  CefURLRequest(CefRefPtr<CefRequest> request,
                CefRefPtr<CefURLRequestClient> client,
                GMainContext* origin);

  // Called by the job on TID_IO.
  void setResponse(CefRefPtr<CefResponse> response);
  // Queues a body chunk for the client; false when the client has fallen behind far
  // enough that the job must wait for resumeJob before it reads on.
  bool queueData(GBytes* chunk, int64_t current, int64_t total);
  void queueUploadProgress(int64_t current, int64_t total);
  void queueComplete(cef_urlrequest_status_t status, cef_errorcode_t error);

  // Runs `event` on the origin thread, holding a reference to this request.
  void postToOrigin(std::function<void()> event);
  // On the origin thread: a chunk has been handed over.
  void dataConsumed(size_t length);
  void deliverComplete(cef_urlrequest_status_t status, cef_errorcode_t error);

  CefRefPtr<CefRequest> request_;
  CefRefPtr<CefURLRequestClient> client_;
  GMainContext* origin_;  // owned reference
  CefRefPtr<engine::UrlRequestJob> job_;

  std::mutex mutex_;
  cef_urlrequest_status_t status_ = UR_IO_PENDING;
  cef_errorcode_t error_ = ERR_NONE;
  CefRefPtr<CefResponse> response_;
  bool canceled_ = false;    // Cancel() was called before completion
  bool completed_ = false;   // OnRequestComplete has been delivered or is on its way
  size_t queuedBytes_ = 0;   // body bytes posted to the client and not yet handed over
  bool jobWaiting_ = false;  // the job waits for queuedBytes_ to drop

  IMPLEMENT_REFCOUNTING(CefURLRequest);
};
