// A subscriber in its own process for the publish/subscribe tests:
//   message_pub_sub_peer NAME
// subscribes to "ipc:///tmp/" + NAME, reports "ready" once connected, then reports each
// non-empty message as "got <text>" and exits 0 after "end". Gives up after 10 s.
// Protocol lines go to standard error (standard output carries the log).
#include <chrono>
#include <cstdio>
#include <string>

#include "common/message_pub_sub.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  MessagePubSub sub(argv[1], true);
  if (!sub.ready()) {
    return 3;
  }
  std::fprintf(stderr, "ready\n");
  std::fflush(stderr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = sub.receive();
    if (text.empty()) {
      continue;
    }
    std::fprintf(stderr, "got %s\n", text.c_str());
    std::fflush(stderr);
    if (text == "end") {
      return 0;
    }
  }
  return 4;
}
