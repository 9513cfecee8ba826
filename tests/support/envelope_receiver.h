// A local HTTP receiver standing in for the crash-report service: listens on a free
// loopback port, takes each POST, answers with a chosen status and keeps the request
// (path, headers, body) with its envelope taken apart. Runs one thread of its own.
// With a TLS identity it speaks HTTPS only (OpenSSL); a client that does not trust the
// certificate fails its handshake and leaves no request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace velkor::test {

// NOLINTNEXTLINE(bugprone-exception-escape): the json members' moves do not throw
struct EnvelopeItem {
  nlohmann::json header;
  std::string payload;
  nlohmann::json json() const;  // the payload parsed, null when it is no JSON
};

// NOLINTNEXTLINE(bugprone-exception-escape): the json members' moves do not throw
struct ReceivedEnvelope {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  nlohmann::json header;  // the envelope's first line
  std::vector<EnvelopeItem> items;

  // The first item of `type`, or nullptr.
  const EnvelopeItem* item(const std::string& type) const;
};

// A certificate and its key in PEM files.
struct TlsIdentity {
  std::string certificateFile;
  std::string keyFile;

  // A self-signed certificate for 127.0.0.1 made by the openssl tool in `folder`;
  // throws when the tool fails.
  static TlsIdentity makeSelfSigned(const std::string& folder);
};

class EnvelopeReceiver {
 public:
  EnvelopeReceiver();
  // HTTPS with `identity`; throws when OpenSSL cannot use it.
  explicit EnvelopeReceiver(const TlsIdentity& identity);
  ~EnvelopeReceiver();

  int port() const { return port_; }
  // A DSN that points here: http://KEY@127.0.0.1:PORT/PROJECT (https:// with TLS)
  std::string dsn(const std::string& key = "0123456789abcdef0123456789abcdef",
                  const std::string& project = "42") const;

  // The HTTP status given to the following requests (200 at start).
  void setStatus(int status);

  // Every request so far.
  std::vector<ReceivedEnvelope> received() const;
  // Waits until `pred` holds for the requests so far; false on time-out.
  bool waitFor(const std::function<bool(const std::vector<ReceivedEnvelope>&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits for a request holding an item of `type` whose payload satisfies `pred`; the
  // payload, or null on time-out.
  nlohmann::json waitForItem(const std::string& type,
                             const std::function<bool(const nlohmann::json&)>& pred,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void listenOnLoopback();
  void serve();
  // Reads one request through `read` and answers it through `write`.
  void handle(const std::function<long(char*, size_t)>& read,
              const std::function<long(const char*, size_t)>& write);

  void* tls_ = nullptr;  // the SSL_CTX, null for plain HTTP
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  int status_ = 200;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedEnvelope> received_;
  std::thread thread_;
};

}  // namespace velkor::test
