// The libsoup side of CefURLRequest: message set-up (method, headers, body), TLS and
// authentication signals, the response head, the chunked body read with pauses, and
// the end of the transfer. One session per request, created and freed on TID_IO.
#include "engine/browser/net/url_request_job.h"

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/browser/cef_response.h"
#include "engine/browser/net/net_error.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"

namespace engine {

namespace {

// Largest chunk asked of the body stream in one read.
constexpr gsize kReadSize = 256 * 1024;

// Checks both the method and the header names of a request. Only ASCII letters, digits and the
// listed punctuation pass, so "X-Foo" is accepted while "X Foo", an empty text or a byte above 127
// is not.
bool isToken(std::string_view text) {
  if (text.empty())
    return false;
  for (unsigned char c : text) {
    if (g_ascii_isalnum(c))
      continue;
    // strchr also matches the terminator of its string, so a NUL byte needs the second test to be
    // rejected.
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == '\0')
      return false;
  }
  return true;
}

// A line break would end the header line inside the value, and a NUL would cut the value short at
// c_str(). An empty value passes.
bool isHeaderValue(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0')
      return false;
  }
  return true;
}

// Answers a challenge that the client took on; an unanswered callback declines.
class AuthCallback : public CefAuthCallback {
 public:
  AuthCallback(CefRefPtr<UrlRequestJob> job, uint64_t generation)
      : job_(std::move(job)), generation_(generation) {}
  // A client that takes the challenge and then drops the callback still ends it: the last release
  // cancels. After Continue or Cancel, job_ is already empty and this does nothing.
  ~AuthCallback() override { answer(false, {}, {}); }

  void Continue(const CefString& username, const CefString& password) override {
    answer(true, username, password);
  }
  void Cancel() override { answer(false, {}, {}); }

 private:
  void answer(bool proceed, const std::string& username, const std::string& password) {
    CefRefPtr<UrlRequestJob> job;
    {
      // Moving the job out under the lock lets one caller answer, whatever the threads; later
      // calls find null. It also stops an answered callback from keeping the job alive.
      std::lock_guard lock(mutex_);
      job = std::move(job_);
    }
    if (!job)
      return;
    const uint64_t generation = generation_;
    // The task captures its own job reference and the strings, so it can run after the callback is
    // gone.
    CefPostTask(TID_IO, [job, generation, proceed, username, password] {
      job->answerAuth(generation, proceed, username, password);
    });
  }

  std::mutex mutex_;
  CefRefPtr<UrlRequestJob> job_;
  uint64_t generation_;

  IMPLEMENT_REFCOUNTING(AuthCallback);
};

// libsoup gives null for a missing reason phrase or content type, which becomes an empty string
// here. The content type comes without its parameters: "text/html; charset=utf-8" is set as
// "text/html".
CefRefPtr<CefResponse> responseOf(SoupMessage* message) {
  CefRefPtr<CefResponse> response = CefResponse::Create();
  response->SetStatus(static_cast<int>(soup_message_get_status(message)));
  const char* reason = soup_message_get_reason_phrase(message);
  response->SetStatusText(reason ? reason : "");
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  const char* mimeType = soup_message_headers_get_content_type(headers, nullptr);
  response->SetMimeType(mimeType ? mimeType : "");
  CefResponse::HeaderMap map;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value))
    map.emplace(name, value);
  response->SetHeaderMap(map);
  return response;
}

// The body length the client will receive, or -1 when the head does not give it (no
// Content-Length, or a content coding that the session decodes).
int64_t bodyLength(SoupMessage* message) {
  // With Content-Length 500 and gzip coding, 500 counts compressed bytes while the body read
  // yields decoded ones, so the result is -1. With no coding, or with "identity", it is 500.
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH)
    return -1;
  const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
  if (coding && g_ascii_strcasecmp(coding, "identity") != 0)
    return -1;
  return soup_message_headers_get_content_length(headers);
}

}  // namespace

UrlRequestJob::UrlRequestJob(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client)
    : request_(std::move(request)), client_(std::move(client)) {}

UrlRequestJob::~UrlRequestJob() = default;

void UrlRequestJob::start(CefRefPtr<CefURLRequest> owner) {
  owner_ = std::move(owner);
  // A cancel that came before start ran ends the job here, before any message or session exists.
  if (owner_->GetRequestStatus() == UR_CANCELED) {
    finish(ERR_ABORTED);
    return;
  }
  const std::string url = request_->GetURL();
  g_autoptr(GError) parseError = nullptr;
  g_autoptr(GUri) uri = g_uri_parse(url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), &parseError);
  // An http URL without a host gives ERR_INVALID_URL, while a file URL with an empty host gives
  // ERR_UNKNOWN_URL_SCHEME. Text that does not parse leaves `uri` null and counts as invalid.
  if (!uri || !g_uri_get_host(uri) || !*g_uri_get_host(uri)) {
    const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
    const bool web =
        scheme && (!g_ascii_strcasecmp(scheme, "http") || !g_ascii_strcasecmp(scheme, "https"));
    failEarly(uri && !web ? ERR_UNKNOWN_URL_SCHEME : ERR_INVALID_URL, "invalid URL");
    return;
  }
  const char* scheme = g_uri_get_scheme(uri);
  if (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) {
    failEarly(ERR_UNKNOWN_URL_SCHEME, "unsupported scheme");
    return;
  }
  std::string method = request_->GetMethod();
  if (method.empty())
    method = "GET";
  if (!isToken(method)) {
    failEarly(ERR_INVALID_ARGUMENT, "invalid method");
    return;
  }
  message_ = soup_message_new_from_uri(method.c_str(), uri);
  if (!message_) {
    failEarly(ERR_INVALID_URL, "invalid URL");
    return;
  }

  CefRequest::HeaderMap headers;
  request_->GetHeaderMap(headers);
  SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message_);
  for (const auto& [name, value] : headers) {
    if (!isToken(name.ToString()) || !isHeaderValue(value.ToString())) {
      ENGINE_LOG(WARNING) << "[CefURLRequest] invalid request header " << name;
      failEarly(ERR_INVALID_ARGUMENT, "invalid header");
      return;
    }
    soup_message_headers_append(requestHeaders, name.c_str(), value.c_str());
  }

  if (CefRefPtr<CefPostData> postData = request_->GetPostData()) {
    CefPostData::ElementVector elements;
    postData->GetElements(elements);
    std::vector<unsigned char> body;
    for (const auto& element : elements) {
      const size_t offset = body.size();
      body.resize(offset + element->GetBytesCount());
      // The buffer grows by the promised count and is then trimmed to what was delivered. With
      // offset 10, a count of 5 and 3 bytes read, the size goes to 15 and back to 13, so the next
      // element follows without a gap.
      body.resize(offset + element->GetBytes(body.size() - offset, body.data() + offset));
    }
    uploadTotal_ = static_cast<int64_t>(body.size());
    g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(message_, nullptr, bytes);
    g_signal_connect(message_, "wrote-body-data", G_CALLBACK(onWroteBodyData), this);
  }
  // The signal handlers get a bare `this` that holds no reference, so finish must disconnect them
  // before it lets go of the message.
  g_signal_connect(message_, "accept-certificate", G_CALLBACK(onAcceptCertificate), this);
  g_signal_connect(message_, "authenticate", G_CALLBACK(onAuthenticate), this);

  session_ = soup_session_new();
  cancellable_ = g_cancellable_new();
  busy_ = true;
  AddRef();  // released by onSent
  soup_session_send_async(session_, message_, G_PRIORITY_DEFAULT, cancellable_, onSent, this);
}

void UrlRequestJob::failEarly(cef_errorcode_t error, const char* why) {
  ENGINE_LOG(WARNING) << "[CefURLRequest] " << why << ": " << request_->GetURL();
  finish(error);
}

// FALSE upholds the refusal, so the send fails. The flags are kept because they say what was wrong
// with the certificate; onSent passes them on when it picks the error code.
gboolean UrlRequestJob::onAcceptCertificate(SoupMessage*,
                                            GTlsCertificate*,
                                            GTlsCertificateFlags errors,
                                            gpointer self) {
  auto* job = static_cast<UrlRequestJob*>(self);
  job->certificateErrors_ = errors;
  ENGINE_LOG(WARNING) << "[CefURLRequest] certificate refused, errors " << int(errors) << ": "
                      << job->request_->GetURL();
  return FALSE;
}

gboolean UrlRequestJob::onAuthenticate(SoupMessage* message,
                                       SoupAuth* auth,
                                       gboolean,
                                       gpointer self) {
  auto* job = static_cast<UrlRequestJob*>(self);
  GUri* uri = soup_message_get_uri(message);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  const int port = uri ? g_uri_get_port(uri) : -1;
  const char* realm = soup_auth_get_realm(auth);
  const char* scheme = soup_auth_get_scheme_name(auth);
  // A new number voids any answer still on its way for an earlier challenge.
  const uint64_t generation = ++job->authGeneration_;
  CefRefPtr<CefAuthCallback> callback = new AuthCallback(job, generation);
  // Held before asking, so an answer given inside the call finds the challenge.
  g_set_object(&job->pendingAuth_, auth);
  const bool taken =
      job->client_->GetAuthCredentials(soup_auth_is_for_proxy(auth), host ? host : "", port,
                                       realm ? realm : "", scheme ? scheme : "", callback);
  if (!taken) {
    // If challenge 5 is declined, the counter moves to 6, and the cancel that the callback's
    // destructor posts with 5 is ignored by answerAuth.
    ++job->authGeneration_;  // the callback's answer no longer counts
    g_clear_object(&job->pendingAuth_);
    return FALSE;
  }
  // TRUE tells libsoup that the challenge is being handled: the message waits until answerAuth
  // calls soup_auth_authenticate or soup_auth_cancel.
  return TRUE;
}

void UrlRequestJob::answerAuth(uint64_t generation,
                               bool proceed,
                               const std::string& username,
                               const std::string& password) {
  if (generation != authGeneration_ || !pendingAuth_ || finished_)
    return;
  // Takes over the reference and empties pendingAuth_ before calling libsoup, so a second answer
  // with the same generation stops at the check above.
  g_autoptr(SoupAuth) auth = std::exchange(pendingAuth_, nullptr);
  if (proceed)
    soup_auth_authenticate(auth, username.c_str(), password.c_str());
  else
    soup_auth_cancel(auth);
}

void UrlRequestJob::onWroteBodyData(SoupMessage*, guint chunkSize, gpointer self) {
  auto* job = static_cast<UrlRequestJob*>(self);
  job->uploaded_ += chunkSize;
  if (job->owner_)
    job->owner_->queueUploadProgress(job->uploaded_, job->uploadTotal_);
}

void UrlRequestJob::onSent(GObject* source, GAsyncResult* result, gpointer self) {
  CefRefPtr<UrlRequestJob> job(static_cast<UrlRequestJob*>(self));
  job->Release();  // the reference taken in start; `job` holds one now
  job->busy_ = false;
  g_autoptr(GError) error = nullptr;
  GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (job->finished_) {
    g_clear_object(&body);
    return;
  }
  if (!body) {
    cef_errorcode_t code = netErrorFromGError(error, job->certificateErrors_);
    // The connection ended before any answer came.
    if (code == ERR_CONTENT_LENGTH_MISMATCH || code == ERR_CONNECTION_CLOSED)
      code = ERR_EMPTY_RESPONSE;
    job->finish(code);
    return;
  }
  // body_ takes over the stream reference from soup_session_send_finish, and finish releases it.
  // The response is set before the first read, so the owner has the head before any data.
  job->body_ = body;
  job->owner_->setResponse(responseOf(job->message_));
  job->total_ = bodyLength(job->message_);
  const guint status = soup_message_get_status(job->message_);
  const bool hasBody = soup_message_get_method(job->message_) != SOUP_METHOD_HEAD &&
                       status != SOUP_STATUS_NO_CONTENT && status != SOUP_STATUS_NOT_MODIFIED;
  // total_ is what the owner is told; announced_ is what the body is held to. A HEAD answer with
  // Content-Length 1000 has total_ 1000 but announced_ -1, so its end after 0 bytes is no error.
  job->announced_ = hasBody ? job->total_ : -1;
  job->readNext();
}

void UrlRequestJob::readNext() {
  // A GInputStream refuses a second operation while one is pending. A resume during a read
  // therefore does nothing, and onRead decides whether to go on.
  if (finished_ || busy_)
    return;
  busy_ = true;
  AddRef();  // released by onRead
  g_input_stream_read_bytes_async(body_, kReadSize, G_PRIORITY_DEFAULT, cancellable_, onRead, this);
}

void UrlRequestJob::onRead(GObject* source, GAsyncResult* result, gpointer self) {
  CefRefPtr<UrlRequestJob> job(static_cast<UrlRequestJob*>(self));
  job->Release();
  job->busy_ = false;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) chunk =
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (job->finished_)
    return;
  if (!chunk) {
    job->finish(netErrorFromGError(error, job->certificateErrors_));
    return;
  }
  const gsize size = g_bytes_get_size(chunk);
  // Zero bytes mark the end of the stream. With announced_ 1000 and received_ 600 the job fails
  // with a length mismatch; with announced_ -1 any count is a success.
  if (size == 0) {
    // An HTTP/1.0 answer whose connection closes early reads as a plain end here.
    job->finish(job->announced_ >= 0 && job->received_ < job->announced_
                    ? ERR_CONTENT_LENGTH_MISMATCH
                    : ERR_NONE);
    return;
  }
  job->received_ += static_cast<int64_t>(size);
  // When queueData returns false the read loop stops here with busy_ clear, until resume starts it
  // again.
  if (job->owner_->queueData(chunk, job->received_, job->total_))
    job->readNext();
}

void UrlRequestJob::resume() {
  readNext();
}

void UrlRequestJob::cancel() {
  if (finished_)
    return;
  if (busy_) {
    // The outstanding operation ends with G_IO_ERROR_CANCELLED and finishes the job.
    g_cancellable_cancel(cancellable_);
    return;
  }
  // Between reads there is no operation that could report the cancellation, so the job is ended
  // directly.
  finish(ERR_ABORTED);
}

// The first call decides the result and later ones return at once. ERR_NONE is reported as
// success, ERR_ABORTED as canceled and any other code as failure.
void UrlRequestJob::finish(cef_errorcode_t error) {
  if (finished_)
    return;
  finished_ = true;
  g_clear_object(&pendingAuth_);
  if (message_)
    g_signal_handlers_disconnect_by_data(message_, this);
  g_clear_object(&body_);
  if (session_)
    soup_session_abort(session_);
  g_clear_object(&message_);
  g_clear_object(&session_);
  g_clear_object(&cancellable_);
  const cef_urlrequest_status_t status = error == ERR_NONE      ? UR_SUCCESS
                                         : error == ERR_ABORTED ? UR_CANCELED
                                                                : UR_FAILED;
  // Moving the owner out clears the job's reference to it, while the local one keeps it alive
  // through the last call.
  CefRefPtr<CefURLRequest> owner = std::move(owner_);
  if (owner)
    owner->queueComplete(status, error);
}

}  // namespace engine
