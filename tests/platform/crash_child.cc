// A program that starts the crash-report client and then crashes in the way its first
// argument names ("thread-overflow" on a thread of its own, the others on the main
// thread), or only delivers what earlier runs left ("deliver"). Used by the crash client
// tests as a real child process.
//   crash_child MODE DSN DATABASE [MARKER]
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <jsc/jsc.h>

#include "platform/crash_client.h"
#include "platform/signal_stack.h"

namespace {

const char* g_marker = nullptr;
void* g_page = nullptr;

void writeMarker(const char* text) {
  int fd = open(g_marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, text, strlen(text)) < 0) {
    }
    close(fd);
  }
}

// Notes the signal, then gives up: puts the default action back and returns.
void decliningHandler(int sig, siginfo_t*, void*) {
  writeMarker(sig == SIGABRT ? "earlier-handler SIGABRT\n" : "earlier-handler SIGSEGV\n");
  signal(sig, SIG_DFL);
}

// Repairs the fault by making the page writable, as a runtime that owns the memory does.
void repairingHandler(int, siginfo_t* info, void*) {
  if (info->si_addr == g_page) {
    mprotect(g_page, static_cast<size_t>(getpagesize()), PROT_READ | PROT_WRITE);
    writeMarker("repaired\n");
  }
}

void installEarlier(int sig, void (*fn)(int, siginfo_t*, void*)) {
  struct sigaction action = {};
  action.sa_sigaction = fn;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Runs a script in a JavaScriptCore context, which installs JavaScriptCore's own signal
// handlers, as in the web process.
void startJavaScriptCore() {
  static JSCContext* context = jsc_context_new();
  g_autoptr(JSCValue) value = jsc_context_evaluate(context, "6 * 7", -1);
  if (jsc_value_to_int32(value) != 42)
    writeMarker("javascriptcore failed\n");
}

}  // namespace

volatile uintptr_t g_badAddress = 0;

extern "C" __attribute__((noinline)) void velkorCrashSegv() {
  *reinterpret_cast<volatile int*>(g_badAddress) = 1;  // NOLINT(performance-no-int-to-ptr)
  asm volatile("");
}

volatile int g_depthLimit = INT32_MAX;

// Recurses until the stack is gone (the limit is never reached).
extern "C" __attribute__((noinline)) int velkorOverflowStack(int depth) {
  volatile char pad[512];
  pad[depth % 512] = static_cast<char>(depth);
  if (depth >= g_depthLimit)
    return 0;
  return velkorOverflowStack(depth + 1) + pad[(depth + 1) % 512];
}

extern "C" __attribute__((noinline)) void velkorCrashAbort() {
  abort();
  asm volatile("");
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: crash_child MODE DSN DATABASE [MARKER]\n");
    return 2;
  }
  const std::string mode = argv[1];
  g_marker = argc > 4 ? argv[4] : "/dev/null";

  if (mode == "chain-segv")
    installEarlier(SIGSEGV, decliningHandler);
  if (mode == "chain-abort")
    installEarlier(SIGABRT, decliningHandler);
  if (mode == "repair") {
    g_page = mmap(nullptr, static_cast<size_t>(getpagesize()), PROT_NONE,
                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    installEarlier(SIGSEGV, repairingHandler);
  }

  if (mode == "jsc-kill" || mode == "jsc-segv")
    startJavaScriptCore();

  platform::CrashClient client;
  platform::CrashClient::Options options;
  options.dsn = argv[2];
  options.databasePath = argv[3];
  options.release = "crash-child@1.2.3";
  options.environment = "test";
  options.autoSessionTracking = true;
  options.symbolizeStacktraces = true;
  options.debug = true;
  options.log = [](platform::CrashClient::LogLevel, const std::string& text) {
    fprintf(stderr, "crash-client: %s\n", text.c_str());
  };
  const std::string error = client.init(options);
  if (!error.empty()) {
    fprintf(stderr, "init failed: %s\n", error.c_str());
    return 3;
  }
  client.setUser({{"id", "player-7"}, {"name", "Lobby"}, {"email", "ops@example.com"}});
  client.setTag("custom.site", "north");
  client.setExtra("link", "https://players.example/s/player-7");
  // The session start goes out before the crash.
  client.flush(std::chrono::seconds(5));

  if (mode == "jsc-late-segv")
    startJavaScriptCore();

  if (mode == "segv" || mode == "chain-segv" || mode == "jsc-segv" || mode == "jsc-late-segv")
    velkorCrashSegv();
  if (mode == "jsc-kill") {
    // JavaScriptCore drops a SIGSEGV that is sent rather than raised by a fault.
    kill(getpid(), SIGSEGV);
    writeMarker("survived\n");
    std::error_code ec;
    for (const auto& run :
         std::filesystem::directory_iterator(std::string(argv[3]) + "/runs", ec)) {
      if (std::filesystem::exists(run.path() / "crash"))
        writeMarker("crash record\n");
    }
    struct sigaction now = {};
    sigaction(SIGSEGV, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction)
      writeMarker("still caught\n");
  }
  if (mode == "abort" || mode == "chain-abort")
    velkorCrashAbort();
  if (mode == "overflow")
    return velkorOverflowStack(0);
  if (mode == "thread-overflow") {
    // A thread started the way the programs start theirs.
    int result = 0;
    std::thread worker = platform::startThread([&result] { result = velkorOverflowStack(0); });
    worker.join();
    return result;
  }
  if (mode == "fpe")
    raise(SIGFPE);
  if (mode == "repair") {
    static_cast<volatile char*>(g_page)[0] = 7;
    if (static_cast<volatile char*>(g_page)[0] != 7)
      return 4;
  }
  if (mode == "deliver" || mode == "repair" || mode == "jsc-kill") {
    client.close();
    return 0;
  }
  fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
