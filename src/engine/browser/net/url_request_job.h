// UrlRequestJob: the TID_IO side of one CefURLRequest. Owns the libsoup session and
// message, sends the request, reads the body in chunks and hands each to its
// CefURLRequest, pausing while the client is behind. Every method runs on TID_IO.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <string>

#include "engine/browser/cef_errorcode.h"
#include "engine/browser/cef_request.h"
#include "engine/browser/net/cef_url_request.h"
#include "engine/browser/net/cef_url_request_client.h"
#include "engine/cef_ref.h"

namespace engine {

class UrlRequestJob : public virtual CefBaseRefCounted {
 public:
  UrlRequestJob(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client);
  ~UrlRequestJob() override;

  // Builds the message from the request and sends it; reports to `owner` until the
  // job ends with owner->queueComplete.
  void start(CefRefPtr<CefURLRequest> owner);
  // Ends the transfer as canceled (nothing happens once the job has ended).
  void cancel();
  // Reads on after the owner asked the job to wait.
  void resume();
  // The client's answer to the pending authentication challenge `generation`.
  void answerAuth(uint64_t generation,
                  bool proceed,
                  const std::string& username,
                  const std::string& password);

 private:
  static gboolean onAcceptCertificate(SoupMessage* message,
                                      GTlsCertificate* certificate,
                                      GTlsCertificateFlags errors,
                                      gpointer self);
  static gboolean onAuthenticate(SoupMessage* message,
                                 SoupAuth* auth,
                                 gboolean retrying,
                                 gpointer self);
  static void onWroteBodyData(SoupMessage* message, guint chunkSize, gpointer self);
  static void onSent(GObject* source, GAsyncResult* result, gpointer self);
  static void onRead(GObject* source, GAsyncResult* result, gpointer self);

  // Fails the request before it is sent.
  void failEarly(cef_errorcode_t error, const char* why);
  void readNext();
  void finish(cef_errorcode_t error);

  CefRefPtr<CefRequest> request_;
  CefRefPtr<CefURLRequestClient> client_;
  CefRefPtr<CefURLRequest> owner_;  // set by start, dropped by finish
  SoupSession* session_ = nullptr;
  SoupMessage* message_ = nullptr;
  GInputStream* body_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  GTlsCertificateFlags certificateErrors_ = GTlsCertificateFlags(0);
  SoupAuth* pendingAuth_ = nullptr;
  uint64_t authGeneration_ = 0;
  int64_t uploadTotal_ = 0;
  int64_t uploaded_ = 0;
  int64_t received_ = 0;
  int64_t total_ = -1;
  // The length the head announces and the body must reach; -1 when there is none to
  // hold it to (no Content-Length, a coded body, or an answer that has no body).
  int64_t announced_ = -1;
  bool busy_ = false;  // an asynchronous send or read is outstanding
  bool finished_ = false;

  IMPLEMENT_REFCOUNTING(UrlRequestJob);
};

}  // namespace engine
