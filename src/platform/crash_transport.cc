// The envelope upload thread. It owns its libsoup session (created and used on that
// thread only) and uses the blocking API there.
#include "platform/crash_transport.h"

#include <libsoup/soup.h>

#include <cstdlib>

#include "platform/signal_stack.h"

namespace platform {
namespace {

// Delivers queued envelopes by HTTP POST from one worker thread and reports the outcome through a
// completion, where one was given. send() appends a job and wakes run(), which takes jobs one by
// one, passes them to upload() and then calls the completion. Callers and worker meet in Shared:
// its mutex guards the queue and the flags, `wake` signals work or stop, and `idle` signals a
// handled job. shutdown() empties the queue, then joins or detaches the worker.
constexpr unsigned kRequestTimeoutSeconds = 20;

// `status` stays 0 when no HTTP answer came (bad URL, network or TLS error), which tells those
// cases from a refusal by the server.
CrashTransport::Result upload(SoupSession* session,
                              const std::string& url,
                              const std::string& authHeader,
                              const std::string& envelope) {
  CrashTransport::Result result;
  g_autoptr(SoupMessage) message = soup_message_new("POST", url.c_str());
  if (!message) {
    result.error = "invalid URL";
    return result;
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  soup_message_headers_replace(headers, "X-Sentry-Auth", authHeader.c_str());
  g_autoptr(GBytes) body = g_bytes_new(envelope.data(), envelope.size());
  soup_message_set_request_body_from_bytes(message, "application/x-sentry-envelope", body);
  g_autoptr(GError) error = nullptr;
  // Blocks without a cancellable, so shutdown() cannot interrupt an upload and detaches the thread
  // instead.
  g_autoptr(GBytes) reply = soup_session_send_and_read(session, message, nullptr, &error);
  if (!reply) {
    result.error = error ? error->message : "request failed";
    return result;
  }
  result.status = static_cast<int>(soup_message_get_status(message));
  result.delivered = result.status >= 200 && result.status < 300;
  // 204 counts as delivered; 404 gives an error such as "HTTP 404 Not Found".
  if (!result.delivered) {
    const char* reason = soup_message_get_reason_phrase(message);
    result.error =
        "HTTP " + std::to_string(result.status) + (reason ? std::string(" ") + reason : "");
  }
  return result;
}

}  // namespace

CrashTransport::CrashTransport(std::string url, std::string authHeader)
    : shared_(std::make_shared<Shared>()) {
  // Read on the constructing thread and passed on as a copy; unset and empty both mean the
  // system's authorities.
  const char* caFile = getenv("SSL_CERT_FILE");
  thread_ = startThread(run, shared_, std::move(url), std::move(authHeader),
                        std::string(caFile ? caFile : ""));
}

CrashTransport::~CrashTransport() {
  shutdown(std::chrono::milliseconds(0));
}

void CrashTransport::send(std::string envelope, Completion completion) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->stopping) {
      shared_->queue.push_back(Job{std::move(envelope), std::move(completion)});
      shared_->wake.notify_one();
      return;
    }
  }
  // Runs on the caller's thread, after the lock is released.
  if (completion)
    completion(Result{false, 0, "transport shut down"});
}

bool CrashTransport::flush(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // An empty queue is not enough: run() pops a job before uploading it, and `busy` covers that
  // time. `finished` ends the wait once the worker is done. Envelopes added during the wait
  // prolong it.
  return shared_->idle.wait_for(lock, timeout, [this] {
    return (shared_->queue.empty() && !shared_->busy) || shared_->finished;
  });
}

void CrashTransport::shutdown(std::chrono::milliseconds timeout) {
  // Already joined or detached by an earlier call, as when the destructor follows an explicit
  // shutdown().
  if (!thread_.joinable())
    return;
  flush(timeout);
  std::deque<Job> dropped;
  bool finished;
  {
    // Stop flag, queue and `busy` are handled under one lock: a later send() is refused, and a
    // worker that is not busy finds nothing left, so join() has no upload to wait for.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    dropped.swap(shared_->queue);
    finished = !shared_->busy;
    shared_->wake.notify_one();
  }
  for (auto& job : dropped) {
    if (job.completion)
      job.completion(Result{false, 0, "transport shut down"});
  }
  // The thread holds its own reference to the shared state, so an upload still running
  // may end after this object is gone.
  if (finished)
    thread_.join();
  else
    thread_.detach();
}

void CrashTransport::run(std::shared_ptr<Shared> shared,
                         const std::string& url,
                         const std::string& authHeader,
                         const std::string& caFile) {
  // The context must be the thread's default before the session is created; the inner block frees
  // the session before the context is popped.
  g_autoptr(GMainContext) context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    g_autoptr(SoupSession) session = soup_session_new();
    soup_session_set_timeout(session, kRequestTimeoutSeconds);
    soup_session_set_user_agent(session, "velkor-crash-client/1.0");
    // A CA file that cannot be read trusts nothing: every HTTPS upload fails with why.
    std::string trustError;
    if (!caFile.empty()) {
      g_autoptr(GError) error = nullptr;
      g_autoptr(GTlsDatabase) database = g_tls_file_database_new(caFile.c_str(), &error);
      if (database)
        soup_session_set_tls_database(session, database);
      else
        trustError = "cannot read SSL_CERT_FILE " + caFile + ": " +
                     (error ? error->message : "unknown error");
    }
    const bool secure = url.rfind("https:", 0) == 0;
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        if (shared->queue.empty())
          break;
        job = std::move(shared->queue.front());
        shared->queue.pop_front();
        shared->busy = true;
      }
      const Result result = secure && !trustError.empty()
                                ? Result{false, 0, trustError}
                                : upload(session, url, authHeader, job.envelope);
      // Called before `busy` is cleared, so a flush() that succeeds has also waited for this
      // completion.
      if (job.completion)
        job.completion(result);
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->busy = false;
        shared->idle.notify_all();
      }
    }
  }
  g_main_context_pop_thread_default(context);
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->finished = true;
  shared->idle.notify_all();
}

}  // namespace platform
