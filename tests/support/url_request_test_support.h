// Helpers for the URL request tests: loopback ports, child processes (the Python test
// server, openssl) and the test server's body pattern.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velkor::test {

// A port on loopback that nothing listens on (bound, then closed again).
int freeLoopbackPort();
// True when something accepts connections on loopback `port`.
bool canConnectLoopback(int port);

// Byte `offset` of the test server's pattern bodies.
inline unsigned char patternByte(int64_t offset) {
  return static_cast<unsigned char>(offset % 251);
}

// A child process, ended (SIGTERM) and reaped when the object goes. With `readStdout`
// the constructor waits for the child's first line of output.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, bool readStdout);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& firstLine() const { return firstLine_; }

 private:
  GPid pid_ = -1;
  std::string firstLine_;
};

// tests/support/url_request_server.py on a free loopback port.
class UrlTestServer {
 public:
  UrlTestServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // The body of a plain GET of `target` ("" when the server does not answer).
  std::string get(const std::string& target) const;

 private:
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace velkor::test
