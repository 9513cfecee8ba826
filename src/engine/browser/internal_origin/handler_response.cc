// The head goes out together with the first body bytes in one write; only when the
// handler's first read is still pending does it go out alone. A handler that delivers
// fewer bytes than it announced ends the connection, the only way the client can tell.
#include "engine/browser/internal_origin/handler_response.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "engine/browser/cef_response.h"
#include "engine/browser/internal_origin/byte_range.h"
#include "engine/browser/internal_origin/gio_async_call.h"
#include "engine/browser/internal_origin/http_head.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"

namespace engine {

namespace {

// Upper limit of the body bytes gathered for one write, and so of one chunk, when the buffer is
// sized here.
constexpr size_t kBodyBuffer = 256 * 1024;
// Writes up to this size are copied into one piece before they go out.
constexpr size_t kPackedLimit = 64 * 1024;

// The handler's delayed answer to Open. The first Continue or Cancel counts and later ones are
// ignored, whichever thread they come from. The answer is posted to TID_IO, where the response
// keeps its state, and the reference held here keeps the response alive until then.
class OpenCallback : public CefCallback {
 public:
  explicit OpenCallback(CefRefPtr<HandlerResponse> response) : response_(std::move(response)) {}
  void Continue() override { post(true); }
  void Cancel() override { post(false); }

 private:
  void post(bool proceed) {
    if (used_.exchange(true))
      return;
    CefPostTask(TID_IO, [r = response_, proceed] { r->openContinued(proceed); });
  }
  CefRefPtr<HandlerResponse> response_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(OpenCallback);
};

// The skip and read callbacks: the first Continue goes to the response on TID_IO.
template <class Interface, class Value, void (HandlerResponse::*Continued)(Value)>
class ContinueCallback : public Interface {
 public:
  explicit ContinueCallback(CefRefPtr<HandlerResponse> response) : response_(std::move(response)) {}
  void Continue(Value value) override {
    if (used_.exchange(true))
      return;
    CefPostTask(TID_IO, [r = response_, value] { (r.get()->*Continued)(value); });
  }

 private:
  CefRefPtr<HandlerResponse> response_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(ContinueCallback);
};

using SkipCallback =
    ContinueCallback<CefResourceSkipCallback, int64_t, &HandlerResponse::skipContinued>;
using ReadCallback =
    ContinueCallback<CefResourceReadCallback, int, &HandlerResponse::readContinued>;

}  // namespace

HandlerResponse::HandlerResponse(CefRefPtr<CefResourceHandler> handler,
                                 CefRefPtr<CefRequest> request,
                                 bool headOnly,
                                 std::optional<std::string> range,
                                 bool closeAfter,
                                 GOutputStream* output,
                                 GCancellable* cancellable,
                                 std::vector<char>& bodyBuffer,
                                 OnEnd onEnd)
    : handler_(std::move(handler)),
      request_(std::move(request)),
      headOnly_(headOnly),
      range_(std::move(range)),
      closeAfter_(closeAfter),
      output_(G_OUTPUT_STREAM(g_object_ref(output))),
      cancellable_(G_CANCELLABLE(g_object_ref(cancellable))),
      onEnd_(std::move(onEnd)),
      body_(bodyBuffer) {}

// Releases the references taken in the constructor. A pending write holds a reference to the
// response through holdForCall, so this cannot run while one is in flight.
HandlerResponse::~HandlerResponse() {
  g_object_unref(cancellable_);
  g_object_unref(output_);
}

// Open has three outcomes: false fails the response, true with `handleRequest` set goes on at
// once, and true without it waits for OpenCallback to bring openContinued.
void HandlerResponse::start() {
  step_ = Step::Opening;
  streaming_ = true;
  bool handleRequest = false;
  CefRefPtr<CefCallback> callback(new OpenCallback(this));
  // A local reference, so that the handler outlives its own Open call even if handler_ is cleared
  // meanwhile.
  CefRefPtr<CefResourceHandler> handler = handler_;
  if (!handler->Open(request_, handleRequest, callback)) {
    end(End::Failed, "the handler declined the request");
    return;
  }
  if (handleRequest)
    afterOpen();
}

// Stops the response from the owner's side and does not call onEnd_. The handler hears of it only
// while streaming_ is set, that is after start() and before a complete answer. Callbacks and write
// completions that arrive later find Step::Ended and return.
void HandlerResponse::cancel() {
  step_ = Step::Ended;
  if (handler_ && streaming_)
    handler_->Cancel();
  handler_ = nullptr;
  request_ = nullptr;
}

// Single way out for the response's own endings: the step check makes onEnd_ run at most once, and
// not at all after cancel().
void HandlerResponse::end(End end, const char* why) {
  if (step_ == Step::Ended)
    return;
  CefRefPtr<HandlerResponse> keep(this);  // onEnd may drop the connection's reference
  step_ = Step::Ended;
  // A complete answer lets go of the handler without Cancel, and clearing streaming_ makes a later
  // cancel() skip it too.
  if (end == End::Sent || end == End::SentAndClose) {
    streaming_ = false;
    handler_ = nullptr;
    request_ = nullptr;
  }
  // A failed response stays streaming: the connection's cancel() tells the handler.
  onEnd_(end, why);
}

// Ignores an answer that comes after the response ended or after Open itself had already let it
// proceed.
void HandlerResponse::openContinued(bool proceed) {
  if (step_ != Step::Opening)
    return;
  if (proceed)
    afterOpen();
  else
    end(End::Failed, "the handler cancelled the request");
}

// Turns the handler's answer into the head text and decides how the body is framed: by a length,
// in chunks, or not at all. Nothing is written yet; a partial answer may first have to be skipped
// to its start.
void HandlerResponse::afterOpen() {
  step_ = Step::Skipping;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  // Stays -1, meaning unknown, unless the handler sets a length.
  int64_t length = -1;
  CefString redirect;
  handler_->GetResponseHeaders(response, length, redirect);

  status_ = response->GetStatus();
  // The status line needs three digits, so anything else goes out as 200.
  if (status_ < 100 || status_ > 999)
    status_ = 200;
  CefString statusText = response->GetStatusText();
  std::string reason = statusText.empty() ? soup_status_get_phrase(static_cast<guint>(status_))
                                          : statusText.ToString();
  CefResponse::HeaderMap map;
  response->GetHeaderMap(map);
  std::string mime = response->GetMimeType().ToString();

  // A redirect URL wins over the status: an answer of 200 with a redirect becomes 302 "Found",
  // while 307 keeps its code. The body is dropped either way.
  if (!redirect.empty()) {
    if (status_ < 300 || status_ > 399) {
      status_ = 302;
      reason = "Found";
    }
    length = 0;
  }
  // These texts go straight into the head, where a line break would start a header of its own. The
  // reason falls back to the standard phrase and the type is left out, but a redirect without its
  // target is of no use, so that one fails the response.
  if (!isFieldText(reason))
    reason = soup_status_get_phrase(static_cast<guint>(status_));
  if (!isFieldText(mime))
    mime.clear();
  if (!isFieldText(redirect.ToString())) {
    end(End::Failed, "the redirect URL holds a line break");
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(status_) + " " + reason + "\r\n";
  if (!mime.empty())
    head += "Content-Type: " + mime + "\r\n";
  if (!redirect.empty())
    head += "Location: " + redirect.ToString() + "\r\n";
  std::string contentRange;
  for (const auto& [name, value] : map) {
    const std::string& key = name.ToString();
    if (!isFieldText(key) || !isFieldText(value.ToString())) {
      ENGINE_LOG(WARNING) << "[InternalOriginProxy] dropped a response header with a line break: "
                          << key;
      continue;
    }
    // The framing headers are decided below, and a second, differing copy would confuse the client
    // about where the body ends. Content-Type and Location are dropped only if already written
    // above; otherwise the handler's own ones go out.
    if (sameHeaderName(key, "Content-Length") || sameHeaderName(key, "Transfer-Encoding") ||
        sameHeaderName(key, "Connection") ||
        (!mime.empty() && sameHeaderName(key, "Content-Type")) ||
        (!redirect.empty() && sameHeaderName(key, "Location")))
      continue;
    // The first Content-Range is remembered for the skip below, and the header itself is still
    // sent.
    if (sameHeaderName(key, "Content-Range") && contentRange.empty())
      contentRange = value.ToString();
    head += key + ": " + value.ToString() + "\r\n";
  }
  bool noBody = headOnly_ || status_ == 204 || status_ == 304 || !redirect.empty();
  chunked_ = false;
  // Body bytes still owed to the client; -1 when the length is unknown.
  remaining_ = -1;
  // A known length is announced even when no body follows: a HEAD answer of length 1000 says
  // Content-Length 1000, and then remaining_ is set to 0. Chunks are used only for a body of
  // unknown length.
  if (length >= 0) {
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    remaining_ = length;
  } else if (!noBody) {
    head += "Transfer-Encoding: chunked\r\n";
    chunked_ = true;
  }
  if (noBody)
    remaining_ = 0;
  if (closeAfter_)
    head += "Connection: close\r\n";
  head += "\r\n";
  headText_ = std::move(head);
  bodyEnded_ = noBody || remaining_ == 0;

  // The handler accepted a range: bring its stream to the range's first byte.
  skipTarget_ = 0;
  skipped_ = 0;
  // "bytes 500-999/2000" from the handler makes the target 500. Without a usable Content-Range, a
  // request for "bytes=500-" gives the same.
  if (status_ == 206 && !noBody)
    skipTarget_ = partialBodyStart(contentRange, range_ ? &*range_ : nullptr);
  skipToRange();
}

// Skip may advance in parts: with a target of 500 and 200 skipped, the next call asks for 300. It
// returns when the handler will answer later, and skipContinued enters the loop again. With a
// target of 0 the head is written directly.
void HandlerResponse::skipToRange() {
  while (skipped_ < skipTarget_) {
    int64_t skipped = 0;
    CefRefPtr<CefResourceSkipCallback> callback(new SkipCallback(this));
    if (!handler_->Skip(skipTarget_ - skipped_, skipped, callback)) {
      end(End::Failed, "the handler could not skip to the range");
      return;
    }
    if (skipped == 0)
      return;  // skipContinued follows
    skipped_ += skipped;
  }
  writeHead();
}

void HandlerResponse::skipContinued(int64_t bytesSkipped) {
  if (step_ != Step::Skipping)
    return;
  // An asynchronous answer must make progress; a 0 here would only repeat the same request.
  if (bytesSkipped <= 0) {
    end(End::Failed, "the handler could not skip to the range");
    return;
  }
  skipped_ += bytesSkipped;
  skipToRange();
}

// Without a body the head is the whole answer and onHeadWritten ends the response. Otherwise the
// head is held back until flushBody or a pending read sends it.
void HandlerResponse::writeHead() {
  step_ = Step::Writing;
  if (bodyEnded_) {
    g_output_stream_write_all_async(output_, headText_.data(), headText_.size(), G_PRIORITY_DEFAULT,
                                    cancellable_, gioCompletion<&HandlerResponse::onHeadWritten>,
                                    holdForCall(this));
    return;
  }
  // The head goes out with the first body bytes in one write.
  headPending_ = true;
  // Sized on first need; a buffer that already has a size is used as it is.
  if (body_.empty())
    body_.resize(kBodyBuffer);
  bodyFill_ = 0;
  readBody();
}

// Serves two writes, told apart by headInFlight_: the head of an answer without a body, which is
// then complete, and a head sent ahead during a pending read, after which the body is still to
// come.
void HandlerResponse::onHeadWritten(GObject* source, GAsyncResult* result) {
  bool ok = writeAllFinished(source, result);
  const bool whileReading = headInFlight_;
  headInFlight_ = false;
  if (step_ == Step::Ended)
    return;
  if (!ok) {
    end(End::Broken);
    return;
  }
  if (!whileReading) {
    end(closeAfter_ ? End::SentAndClose : End::Sent);
    return;
  }
  // The handler's read went on meanwhile; go on once it has answered.
  if (readResumed_) {
    readResumed_ = false;
    readBody();
  }
}

// Gathers body bytes until the buffer is full or the body ends, then hands them to flushBody. If
// the handler has nothing yet, it returns with the bytes so far kept in the buffer, and
// readContinued takes it up again.
void HandlerResponse::readBody() {
  step_ = Step::Reading;
  while (!bodyEnded_ && bodyFill_ < body_.size()) {
    size_t room = body_.size() - bodyFill_;
    // Never asks for more than was announced: with 100 bytes remaining the room is 100, and with
    // none it is 0, which ends the body without another Read.
    if (remaining_ >= 0)
      room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), remaining_));
    if (room == 0) {
      bodyEnded_ = true;
      break;
    }
    int bytesRead = 0;
    CefRefPtr<CefResourceReadCallback> callback(new ReadCallback(this));
    bool more =
        handler_->Read(body_.data() + bodyFill_, static_cast<int>(room), bytesRead, callback);
    // False ends the body, and a count given along with it is not added. What was gathered before
    // still goes out below.
    if (!more || bytesRead < 0) {
      bodyEnded_ = true;
      break;
    }
    if (bytesRead == 0) {
      // readContinued follows; a head still held back goes out meanwhile.
      if (headPending_) {
        headPending_ = false;
        headInFlight_ = true;
        g_output_stream_write_all_async(
            output_, headText_.data(), headText_.size(), G_PRIORITY_DEFAULT, cancellable_,
            gioCompletion<&HandlerResponse::onHeadWritten>, holdForCall(this));
      }
      return;
    }
    // Guards the buffer and remaining_ against a handler that reports more bytes than it was
    // offered.
    bytesRead = std::min(bytesRead, static_cast<int>(room));
    bodyFill_ += static_cast<size_t>(bytesRead);
    if (remaining_ >= 0)
      remaining_ -= bytesRead;
  }
  flushBody();
}

// The handler has filled the buffer at the place given to Read, since neither bodyFill_ nor
// remaining_ changes while a read is pending. Here 0 means the end of the body and a negative
// count a failure, unlike in Read, where 0 means "later".
void HandlerResponse::readContinued(int bytesRead) {
  if (step_ != Step::Reading)
    return;
  if (bytesRead < 0) {
    end(End::Failed, "the handler failed while reading");
    return;
  }
  if (bytesRead == 0) {
    bodyEnded_ = true;
  } else {
    size_t room = body_.size() - bodyFill_;
    if (remaining_ >= 0)
      room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), remaining_));
    bytesRead = std::min(bytesRead, static_cast<int>(room));
    bodyFill_ += static_cast<size_t>(bytesRead);
    if (remaining_ >= 0)
      remaining_ -= bytesRead;
  }
  // A GIO output stream takes one operation at a time, so the body must wait for the head's write.
  // onHeadWritten sees readResumed_ and goes on from there.
  if (headInFlight_) {
    readResumed_ = true;
    return;
  }
  readBody();
}

// Sends what the buffer holds, with the held-back head and the chunk framing around it, in a
// single write. onBodyWritten then starts the next round or ends the response.
void HandlerResponse::flushBody() {
  step_ = Step::Writing;
  if (bodyEnded_ && remaining_ > 0) {
    // Fewer bytes than announced: the client can only learn it from the connection end.
    closeAfter_ = true;
  }
  size_t n = 0;
  if (headPending_) {
    headPending_ = false;
    vectors_[n++] = {headText_.data(), headText_.size()};
  }
  // A chunk is its size in hexadecimal, a line break, the bytes and another line break: 4096 bytes
  // are announced as "1000". After the last bytes the closing zero-size chunk is joined to the
  // same write. Size line and tail are members because the vectors point into them until the write
  // completes.
  if (chunked_) {
    if (bodyFill_ > 0) {
      char size[32];
      snprintf(size, sizeof size, "%zx\r\n", bodyFill_);
      chunkHead_ = size;
      vectors_[n++] = {chunkHead_.data(), chunkHead_.size()};
      vectors_[n++] = {body_.data(), bodyFill_};
      chunkTail_ = bodyEnded_ ? "\r\n0\r\n\r\n" : "\r\n";
    } else {
      chunkTail_ = bodyEnded_ ? "0\r\n\r\n" : "";
    }
    if (!chunkTail_.empty())
      vectors_[n++] = {chunkTail_.data(), chunkTail_.size()};
  } else if (bodyFill_ > 0) {
    vectors_[n++] = {body_.data(), bodyFill_};
  }
  // Happens, for example, when the head went out alone and the handler then ended an answer of
  // announced length without any bytes.
  if (n == 0) {
    if (bodyEnded_)
      end(closeAfter_ ? End::SentAndClose : End::Sent);
    else
      readBody();
    return;
  }
  // The TLS stream makes at least one record of each vector, and each record goes out
  // in a segment of its own: a short answer is copied into one piece, so that the client
  // has as few records to read and decrypt as the record size allows.
  size_t total = 0;
  for (size_t i = 0; i < n; ++i)
    total += vectors_[i].size;
  // A head of 200 bytes with a body of 10000 is copied into one piece of 10200. A full 256 KiB
  // buffer stays in separate vectors, as does anything else above the limit, which saves the copy;
  // a single vector needs none.
  if (n > 1 && total <= kPackedLimit) {
    packed_.clear();
    for (size_t i = 0; i < n; ++i)
      packed_.append(static_cast<const char*>(vectors_[i].buffer), vectors_[i].size);
    vectors_[0] = {packed_.data(), packed_.size()};
    n = 1;
  }
  // The vectors and all they point to must stay unchanged until onBodyWritten, so no read is
  // started before then.
  g_output_stream_writev_all_async(output_, vectors_, n, G_PRIORITY_DEFAULT, cancellable_,
                                   gioCompletion<&HandlerResponse::onBodyWritten>,
                                   holdForCall(this));
}

void HandlerResponse::onBodyWritten(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  // The call is finished even for an ended response, and only then is the step checked. The
  // error's text is not used.
  gboolean ok = g_output_stream_writev_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
  g_clear_error(&error);
  if (step_ == Step::Ended)
    return;
  if (!ok) {
    end(End::Broken);
    return;
  }
  // The buffer is free again only now that the write is done; the next read fills it from the
  // start.
  bodyFill_ = 0;
  if (bodyEnded_)
    end(closeAfter_ ? End::SentAndClose : End::Sent);
  else
    readBody();
}

}  // namespace engine
