// Sends crash-report envelopes to the service over HTTP(S) (libsoup) on a thread of
// its own, so that no caller ever waits for the network. Envelopes are sent one at a
// time in the order given; each outcome goes to the envelope's completion function on
// the sending thread. HTTPS trusts the system's certificate authorities, or, when the
// environment names a file of them in SSL_CERT_FILE (as for OpenSSL's tools), those
// instead; the service's certificate is always checked.
//
// Thread-safety: send(), flush() and shutdown() may be called from any thread. The
// completion functions must not call back into the transport.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class CrashTransport {
 public:
  // The outcome of one upload: `delivered` when the service answered 2xx; otherwise
  // `error` says why (HTTP status or network error).
  struct Result {
    bool delivered = false;
    int status = 0;
    std::string error;
  };
  using Completion = std::function<void(const Result&)>;

  // Starts the sending thread for `url`, authenticating with `authHeader`. Reads
  // SSL_CERT_FILE here.
  CrashTransport(std::string url, std::string authHeader);
  // shutdown() with no waiting.
  ~CrashTransport();

  CrashTransport(const CrashTransport&) = delete;
  CrashTransport& operator=(const CrashTransport&) = delete;

  // Queues one envelope. Dropped (completion told so) after shutdown().
  void send(std::string envelope, Completion completion);

  // Waits until everything queued so far was handled; false when `timeout` passed first.
  bool flush(std::chrono::milliseconds timeout);

  // Sends what is queued for at most `timeout`, then stops the thread; envelopes still
  // waiting are dropped. An upload in progress past the timeout is left to finish on its
  // own thread, which then calls its completion and ends.
  void shutdown(std::chrono::milliseconds timeout);

 private:
  struct Job {
    std::string envelope;
    Completion completion;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Job> queue;
    bool busy = false;
    bool stopping = false;
    bool finished = false;
  };

  static void run(std::shared_ptr<Shared> shared,
                  const std::string& url,
                  const std::string& authHeader,
                  const std::string& caFile);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace platform
