// The local crash-report receiver of the tests (see envelope_receiver.h).
#include "support/envelope_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace velkor::test {
namespace {

std::string lower(std::string s) {
  // The parameter is unsigned char because tolower() is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Before each round pos is at the newline that ends the part before. For the body
// {}\n{"type":"event","length":2}\n{}\n it starts at 2, the item header takes 3 to 29, the payload
// 31 and 32, and pos becomes 33. Nothing follows that newline, so the loop ends with one item.
void parseEnvelope(ReceivedEnvelope& e) {
  const std::string& b = e.body;
  size_t pos = b.find('\n');
  // The last argument turns exceptions off: bad JSON gives a discarded value. A body without a
  // newline is all header and has no items.
  e.header = nlohmann::json::parse(b.substr(0, pos), nullptr, false);
  while (pos != std::string::npos && pos + 1 < b.size()) {
    const size_t start = pos + 1;
    const size_t lineEnd = b.find('\n', start);
    EnvelopeItem item;
    item.header = nlohmann::json::parse(b.substr(start, lineEnd - start), nullptr, false);
    // A header that does not parse or has no line after it ends the walk; the items found before
    // it are kept.
    if (item.header.is_discarded() || lineEnd == std::string::npos)
      break;
    if (item.header.contains("length")) {
      // The stated length lets a payload hold newlines of its own. If it runs past the body,
      // substr() takes what there is and the walk ends.
      const size_t length = item.header["length"].get<size_t>();
      item.payload = b.substr(lineEnd + 1, length);
      pos = lineEnd + 1 + length;  // at the newline after the payload, or the end
      if (pos >= b.size())
        pos = std::string::npos;
    } else {
      // Without a length the payload is a single line, or the rest of the body when no newline
      // follows.
      const size_t payloadEnd = b.find('\n', lineEnd + 1);
      item.payload = b.substr(lineEnd + 1, payloadEnd - lineEnd - 1);
      pos = payloadEnd;
    }
    e.items.push_back(std::move(item));
  }
}

}  // namespace

nlohmann::json EnvelopeItem::json() const {
  auto v = nlohmann::json::parse(payload, nullptr, false);
  return v.is_discarded() ? nlohmann::json() : v;
}

// The pointer leads into this envelope's items. received() returns copies, so keep its result in a
// variable for as long as the pointer is used.
const EnvelopeItem* ReceivedEnvelope::item(const std::string& type) const {
  for (const auto& i : items) {
    if (i.header.value("type", "") == type)
      return &i;
  }
  return nullptr;
}

// The folder must exist. The address is in subjectAltName because clients check an IP address
// there, and dsn() names the host as 127.0.0.1. With -nodes the key is stored unencrypted, so
// loading it asks for no passphrase.
TlsIdentity TlsIdentity::makeSelfSigned(const std::string& folder) {
  TlsIdentity identity{folder + "/receiver-cert.pem", folder + "/receiver-key.pem"};
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      identity.keyFile + "' -out '" + identity.certificateFile + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("receiver: openssl could not make a certificate");
  return identity;
}

EnvelopeReceiver::EnvelopeReceiver() {
  listenOnLoopback();
}

EnvelopeReceiver::EnvelopeReceiver(const TlsIdentity& identity) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context ||
      SSL_CTX_use_certificate_chain_file(context, identity.certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here;
    // SSL_CTX_free() accepts null.
    SSL_CTX_free(context);
    throw std::runtime_error("receiver: OpenSSL cannot use the certificate");
  }
  // Must be set before listenOnLoopback(), which starts the thread that reads tls_ without a lock.
  tls_ = context;
  listenOnLoopback();
}

void EnvelopeReceiver::listenOnLoopback() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the system picks a free one, and getsockname() below finds out
  // which.
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listenFd_, 16) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0)
    throw std::runtime_error("receiver: cannot listen");
  socklen_t len = sizeof(addr);
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Comes last, so that the socket, the pipe and the port are in place before serve() runs.
  thread_ = std::thread([this] { serve(); });
}

EnvelopeReceiver::~EnvelopeReceiver() {
  // The byte wakes the poll() in serve(). The join comes before the closes, so the thread never
  // works on a closed descriptor; it may have to wait for a request in progress.
  if (write(stopPipe_[1], "x", 1) < 0) {
  }
  thread_.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string EnvelopeReceiver::dsn(const std::string& key, const std::string& project) const {
  return std::string(tls_ ? "https://" : "http://") + key + "@127.0.0.1:" + std::to_string(port_) +
         "/" + project;
}

void EnvelopeReceiver::setStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
}

std::vector<ReceivedEnvelope> EnvelopeReceiver::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied under the lock, so a test can look through the result while further requests arrive.
  return received_;
}

bool EnvelopeReceiver::waitFor(
    const std::function<bool(const std::vector<ReceivedEnvelope>&)>& pred,
    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before the first wait, so earlier requests count. It runs with mutex_
  // held and must not call received(), setStatus() or another wait on this receiver, which would
  // lock the same mutex again.
  return changed_.wait_for(lock, timeout, [&] { return pred(received_); });
}

nlohmann::json EnvelopeReceiver::waitForItem(const std::string& type,
                                             const std::function<bool(const nlohmann::json&)>& pred,
                                             std::chrono::milliseconds timeout) const {
  nlohmann::json found;
  waitFor(
      [&](const std::vector<ReceivedEnvelope>& all) {
        // Each wake-up searches from the oldest request, so the earliest match is returned. The
        // predicate gets null for a payload that is not JSON, and it too runs under the lock.
        for (const auto& e : all) {
          for (const auto& i : e.items) {
            if (i.header.value("type", "") == type) {
              auto j = i.json();
              if (pred(j)) {
                found = j;
                return true;
              }
            }
          }
        }
        return false;
      },
      timeout);
  return found;
}

// Connections are served one at a time; others wait in the listen queue. The stop pipe is looked
// at before accepting, so shutdown goes ahead of waiting clients.
void EnvelopeReceiver::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0)
      continue;
    if (fds[1].revents)
      return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    // A client that stops talking does not hold the receiver for long.
    timeval timeout = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (!tls_) {
      handle([fd](char* b, size_t n) { return static_cast<long>(::read(fd, b, n)); },
             [fd](const char* b, size_t n) { return static_cast<long>(::write(fd, b, n)); });
    } else if (SSL* ssl = SSL_new(static_cast<SSL_CTX*>(tls_))) {
      SSL_set_fd(ssl, fd);
      // After a failed handshake handle() is not called, so no request is recorded.
      if (SSL_accept(ssl) == 1) {
        handle([ssl](char* b, size_t n) { return static_cast<long>(SSL_read(ssl, b, int(n))); },
               [ssl](const char* b, size_t n) {
                 return static_cast<long>(SSL_write(ssl, b, int(n)));
               });
        SSL_shutdown(ssl);
      }
      // OpenSSL keeps its error queue per thread, and this thread serves every connection, so one
      // client's errors are dropped before the next.
      ERR_clear_error();
      SSL_free(ssl);
    }
    close(fd);
  }
}

void EnvelopeReceiver::handle(const std::function<long(char*, size_t)>& read,
                              const std::function<long(const char*, size_t)>& write) {
  std::string data;
  char buf[8192];
  size_t headerEnd = std::string::npos;
  size_t contentLength = 0;
  ReceivedEnvelope e;
  for (;;) {
    const long n = read(buf, sizeof(buf));
    // A connection that ends, fails or times out before the request is complete is dropped, with
    // nothing stored and no reply.
    if (n <= 0)
      return;
    data.append(buf, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      // The search covers all data so far, because the blank line may be split between two reads.
      // The headers are parsed once, when it is found.
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd == std::string::npos)
        continue;
      size_t lineEnd = data.find("\r\n");
      std::string requestLine = data.substr(0, lineEnd);
      e.method = requestLine.substr(0, requestLine.find(' '));
      const size_t pathStart = requestLine.find(' ') + 1;
      e.path = requestLine.substr(pathStart, requestLine.find(' ', pathStart) - pathStart);
      size_t pos = lineEnd + 2;
      while (pos < headerEnd) {
        size_t end = data.find("\r\n", pos);
        std::string line = data.substr(pos, end - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          // A repeated header keeps its last value.
          e.headers[lower(line.substr(0, colon))] = value;
        }
        pos = end + 2;
      }
      // Without this header the lookup adds an empty entry, which counts as 0, so the request is
      // complete at the blank line.
      contentLength = std::strtoul(e.headers["content-length"].c_str(), nullptr, 10);
    }
    // The 4 is the length of the blank-line mark: with headerEnd at 120 and a body of 50 bytes,
    // 174 bytes are needed.
    if (data.size() >= headerEnd + 4 + contentLength)
      break;
  }
  e.body = data.substr(headerEnd + 4, contentLength);
  parseEnvelope(e);
  int status;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status = status_;
    // Stored before the reply is written, so a client that has its answer can count on received()
    // holding the request.
    received_.push_back(std::move(e));
  }
  changed_.notify_all();
  const std::string reply = "{}";
  const std::string response =
      "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.size()) +
      "\r\nConnection: close\r\n\r\n" + reply;
  if (write(response.data(), response.size()) < 0) {
  }
}

}  // namespace velkor::test
