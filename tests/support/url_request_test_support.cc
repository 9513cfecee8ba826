// Loopback ports, child processes and the Python test server for the URL request tests.
#include "support/url_request_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace velkor::test {

namespace {

// Finds and probes loopback ports, starts child processes through GLib and sends plain HTTP
// requests to a Python test server. UrlTestServer builds on ChildProcess: the server's first
// output line is its port, and the constructor blocks until that line arrives, so url() and get()
// can use the port at once. The socket functions share this helper, which takes the port in host
// byte order.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back; -1 when
// either step fails.
int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : -1;
}

bool canConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool readStdout) {
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  int out = -1;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for the destructor's waitpid; otherwise GLib would
  // detach it and pid_ could not be waited for.
  const bool ok = g_spawn_async_with_pipes(
      nullptr, args.data(), nullptr,
      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                  (readStdout ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL) | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &pid_, nullptr, readStdout ? &out : nullptr, nullptr, &error);
  if (!ok) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
    g_error_free(error);
    pid_ = -1;
    return;
  }
  if (readStdout) {
    FILE* stream = fdopen(out, "r");
    char line[64] = {};
    // Blocks until a newline, end of output or 63 characters, and keeps the newline. Output that
    // ends with no text leaves firstLine_ empty. The pipe is closed afterwards, so the child's
    // later output is not read.
    if (fgets(line, sizeof line, stream))
      firstLine_ = line;
    fclose(stream);
  }
}

ChildProcess::~ChildProcess() {
  // The check matters for a failed start: kill(-1, ...) would signal every process the user may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

UrlTestServer::UrlTestServer()
    : process_({"python3", (sourceDir() / "tests/support/url_request_server.py").string()}, true),
      port_(std::atoi(process_.firstLine().c_str())) {}

std::string UrlTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string UrlTestServer::get(const std::string& target) const {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return "";
  sockaddr_in address = loopback(port_);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // "Connection: close" makes the server end the stream after its reply, which is what ends the
    // read loop below.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t body = reply.find("\r\n\r\n");
  // Skips the blank line's four bytes: in "HTTP/1.1 200 OK\r\n\r\nhi" the match is at 15, so the
  // body starts at 19.
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

}  // namespace velkor::test
