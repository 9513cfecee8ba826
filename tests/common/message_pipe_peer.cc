// The other end of the monitor pipe for the pipe tests, in its own process.
//   message_pipe_peer monitor NAME: listens, reports "ready", expects "<START" then
//     "<PING", answers ">QUIT\n", then waits for "<BYE".
//   message_pipe_peer player NAME: dials, sends "<START" and "<PING", waits for
//     ">QUIT\n", answers "<BYE", and waits for ">DONE".
//   message_pipe_peer echo NAME: listens, reports "ready", and reports every text it
//     receives as "got <text>" until it receives "<BYE".
//   message_pipe_peer intruder NAME: becomes user and group 65534 (needs root), dials
//     and sends "<STOP" for a second; exit code 0 when it could change user.
//   message_pipe_peer third NAME: dials NAME as a plain pair1 socket while another peer
//     is connected, reports "refused" once the listener has turned its connection away,
//     and goes on dialling until SIGTERM; exit code 0 then.
//   message_pipe_peer squatter PATH: becomes user and group 65534 (needs root), listens
//     on the socket file PATH with a plain AF_UNIX socket, reports "ready" (or "failed"),
//     takes every connection without answering, and on SIGTERM reports "accepted N"
//     (the connections it took) and exits with 0.
// Protocol lines go to standard error (standard output carries the log). Exit code 0
// when every expected text came in order within 10 s.
#include <nng/nng.h>
#include <nng/protocol/pair1/pair.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/message_pipe.h"

namespace {

void report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Polls the pipe until a text arrives or 10 s pass.
std::string await(MessagePipe& pipe) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = pipe.receive();
    if (!text.empty()) {
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::string();
}

// Sends `text`, trying again while the socket refuses it: a send never waits, so it
// fails while the connection is still being set up or the last text is still in flight.
bool deliver(MessagePipe& pipe, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pipe.send(text)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Set when the third peer's connection has been closed by the other end.
std::atomic<bool> removed{false};

void onRemoved(nng_pipe, nng_pipe_ev, void*) {
  removed = true;
}

// SIGTERM, blocked for sigwait.
sigset_t blockTermination() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  return term;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  const std::string role = argv[1];
  if (role == "intruder") {
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      return 5;
    }
    MessagePipe intruder(argv[2], false);
    for (int i = 0; i < 20; ++i) {
      intruder.send("<STOP");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  if (role == "third") {
    const sigset_t term = blockTermination();
    nng_socket socket = NNG_SOCKET_INITIALIZER;
    if (nng_pair1_open(&socket) != 0)
      return 3;
    nng_pipe_notify(socket, NNG_PIPE_EV_REM_POST, onRemoved, nullptr);
    if (nng_dial(socket, MessagePipe::address(argv[2]).c_str(), nullptr, 0) != 0) {
      report("failed");
      return 3;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!removed && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    report(removed ? "refused" : "connected");
    int signal = 0;
    sigwait(&term, &signal);
    nng_close(socket);
    return 0;
  }
  if (role == "squatter") {
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      return 5;
    }
    const sigset_t term = blockTermination();
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[2]);
    // A squatter of an earlier run that was killed left its socket file behind.
    unlink(argv[2]);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
      report("failed");
      return 3;
    }
    report("ready");
    std::vector<int> accepted;
    timespec tick{0, 10000000};
    for (;;) {
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0)
        accepted.push_back(connection);
      if (sigtimedwait(&term, nullptr, &tick) == SIGTERM)
        break;
    }
    report("accepted " + std::to_string(accepted.size()));
    unlink(argv[2]);
    return 0;
  }
  MessagePipe pipe(argv[2], role != "player");
  if (pipe.failed()) {
    report("failed");
    return 3;
  }
  if (role == "monitor") {
    report("ready");
    if (await(pipe) != "<START" || await(pipe) != "<PING") {
      return 4;
    }
    if (!deliver(pipe, ">QUIT\n")) {
      return 5;
    }
    return await(pipe) == "<BYE" ? 0 : 6;
  }
  if (role == "player") {
    if (!deliver(pipe, "<START") || !deliver(pipe, "<PING")) {
      return 5;
    }
    if (await(pipe) != ">QUIT\n") {
      return 4;
    }
    if (!deliver(pipe, "<BYE")) {
      return 5;
    }
    // Stay open until the other end has the last text.
    return await(pipe) == ">DONE" ? 0 : 6;
  }
  if (role == "echo") {
    report("ready");
    for (;;) {
      std::string text = await(pipe);
      if (text.empty()) {
        return 4;
      }
      report("got " + text);
      if (text == "<BYE") {
        return 0;
      }
    }
  }
  return 2;
}
