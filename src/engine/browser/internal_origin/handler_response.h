// HandlerResponse: one answer of the internal-origin proxy from a CefResourceHandler,
// written to the client's TLS connection. It opens the handler, writes the head from
// the handler's response, brings the handler's stream to the first byte of an accepted
// range, and streams the body in chunks framed by the announced length:
// Content-Length when known, chunked transfer coding when not. Every method runs on
// TID_IO; pending GIO operations and handler callbacks hold a reference.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/browser/cef_request.h"
#include "engine/browser/cef_resource_handler.h"
#include "engine/cef_ref.h"

namespace engine {

class HandlerResponse : public CefBaseRefCounted {
 public:
  // How the response ended.
  enum class End {
    Sent,          // all of it went out; the connection may take the next request
    SentAndClose,  // all of it went out; the connection must close
    Failed,        // the handler failed; the answer is incomplete or missing
    Broken,        // a write to the client failed
  };
  // Runs once, on TID_IO, when the response ends by itself (never after cancel());
  // `why` says what failed for End::Failed, null otherwise.
  using OnEnd = std::function<void(End end, const char* why)>;

  // `headOnly` for a HEAD request; `range` the request's Range value, if it had one;
  // `closeAfter` when the client asked to close after this answer. `output` and
  // `cancellable` are the client connection's (references are taken); `bodyBuffer` is
  // the connection's buffer for body bytes, kept between its responses, and must
  // outlive this object (`onEnd` holds the connection).
  HandlerResponse(CefRefPtr<CefResourceHandler> handler,
                  CefRefPtr<CefRequest> request,
                  bool headOnly,
                  std::optional<std::string> range,
                  bool closeAfter,
                  GOutputStream* output,
                  GCancellable* cancellable,
                  std::vector<char>& bodyBuffer,
                  OnEnd onEnd);

  // Opens the handler.
  void start();
  // The connection closes: a handler still streaming gets Cancel, and nothing more is
  // reported. Safe to call more than once, also from within OnEnd.
  void cancel();

  // Continuations of handler callbacks, posted to TID_IO; stale ones (after the end)
  // are ignored.
  void openContinued(bool proceed);
  void skipContinued(int64_t bytesSkipped);
  void readContinued(int bytesRead);

 private:
  enum class Step { Opening, Skipping, Reading, Writing, Ended };

  ~HandlerResponse() override;

  void afterOpen();
  void skipToRange();
  void writeHead();
  void onHeadWritten(GObject* source, GAsyncResult* result);
  void readBody();
  void flushBody();
  void onBodyWritten(GObject* source, GAsyncResult* result);
  void end(End end, const char* why = nullptr);

  CefRefPtr<CefResourceHandler> handler_;
  CefRefPtr<CefRequest> request_;
  const bool headOnly_;
  const std::optional<std::string> range_;
  bool closeAfter_;
  GOutputStream* output_;
  GCancellable* cancellable_;
  OnEnd onEnd_;

  Step step_ = Step::Opening;
  bool streaming_ = false;
  int status_ = 0;
  int64_t skipTarget_ = 0;
  int64_t skipped_ = 0;
  int64_t remaining_ = -1;  // body bytes still owed, -1 when the length is unknown
  bool chunked_ = false;
  bool bodyEnded_ = false;
  std::string headText_;
  std::vector<char>& body_;
  size_t bodyFill_ = 0;
  std::string chunkHead_;
  std::string chunkTail_;
  // The head waits in headText_ to go out with the first body bytes.
  bool headPending_ = false;
  // The head went out alone while the handler's read is pending.
  bool headInFlight_ = false;
  // That read answered before the head was written.
  bool readResumed_ = false;
  GOutputVector vectors_[4];
  // The vectors of a short write copied into one piece.
  std::string packed_;

  IMPLEMENT_REFCOUNTING(HandlerResponse);
};

}  // namespace engine
