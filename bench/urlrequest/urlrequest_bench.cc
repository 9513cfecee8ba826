// Downloads a 1 GiB file from python3's http.server on loopback, once with curl -o and
// once through CefURLRequest (the client writes each chunk to a file on the UI thread),
// each four times, in alternating order; prints the best throughput of each and their ratio.
// Usage: bench_urlrequest [folder for the files]   (default: a new folder in /tmp)
#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/browser/net/cef_url_request.h"
#include "engine/thread_registry.h"
#include "support/bench_process.h"

namespace {

// 1 GiB in bytes, a whole number of the 1 MiB blocks that main writes. Both downloads must have
// exactly this size to count.
constexpr int64_t kSize = 1LL << 30;
// The lowest accepted ratio of CefURLRequest's rate to curl's. It decides only the printed
// verdict, not the exit status.
constexpr double kTarget = 0.9;

// Makes a single attempt; main repeats it until the server listens.
bool canConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

GPid spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The array holds pointers into argv's strings, which stay alive through the call; the null
  // added below ends the list as exec expects.
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = -1;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status to the callers, which fetch it with waitpid;
  // each pid returned here has to be waited for.
  if (!g_spawn_async(nullptr, args.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &pid, &error)) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), error->message);
    g_error_free(error);
    return -1;
  }
  return pid;
}

// Its callbacks arrive on the UI thread, which is the thread that runs the loop in runUrlRequest,
// so the flags need no lock.
class FileClient : public CefURLRequestClient {
 public:
  explicit FileClient(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}

  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    // The file is closed before done is set, so its size is final when runUrlRequest checks it.
    close(fd_);
    // An HTTP error page also arrives as a successful request, so the status has to be 200 as
    // well.
    ok = request->GetRequestStatus() == UR_SUCCESS && request->GetResponse()->GetStatus() == 200;
    done = true;
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadData(CefRefPtr<CefURLRequest>, const void* data, size_t length) override {
    const char* at = static_cast<const char*>(data);
    // write may take less than it was given: if it accepts 40000 of 65536 bytes, the next pass
    // hands over the remaining 25536.
    while (length > 0) {
      const ssize_t n = write(fd_, at, length);
      if (n <= 0) {
        writeFailed = true;
        return;
      }
      at += n;
      length -= static_cast<size_t>(n);
    }
  }
  bool GetAuthCredentials(bool,
                          const CefString&,
                          int,
                          const CefString&,
                          const CefString&,
                          CefRefPtr<CefAuthCallback>) override {
    return false;
  }

  bool done = false;
  bool ok = false;
  bool writeFailed = false;

 private:
  int fd_;
  IMPLEMENT_REFCOUNTING(FileClient);
};

// True when cmp finds the files equal.
bool sameContent(const std::string& a, const std::string& b) {
  GPid pid = spawn({"cmp", "-s", a, b});
  int status = 0;
  // cmp exits with 0 for equal files, 1 for different ones and more on trouble; only 0 counts as
  // equal.
  return pid > 0 && waitpid(pid, &status, 0) > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds for curl, or a negative value on failure.
double runCurl(const std::string& url, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  // -f makes curl exit with an error on an HTTP failure instead of saving the error page as the
  // download.
  GPid pid = spawn({"curl", "-s", "-f", "-o", out, url});
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  // The time covers the whole life of the process, including curl's start-up; the size check below
  // falls outside it.
  const double s = seconds(start);
  return std::filesystem::file_size(out) == static_cast<uintmax_t>(kSize) ? s : -1;
}

// Returns seconds, or -1 on failure, as runCurl does. The clock starts just before the request is
// created and stops when the loop sees it complete.
double runUrlRequest(const std::string& url, const std::string& out) {
  CefRefPtr<FileClient> client = new FileClient(out);
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  const auto start = std::chrono::steady_clock::now();
  CefRefPtr<CefURLRequest> urlRequest = CefURLRequest::Create(request, client, nullptr);
  if (!urlRequest)
    return -1;
  // TRUE blocks until there is something to dispatch, so waiting uses no busy loop.
  // OnRequestComplete runs from inside this call and ends it.
  while (!client->done)
    g_main_context_iteration(nullptr, TRUE);
  const double s = seconds(start);
  if (!client->ok || client->writeFailed ||
      std::filesystem::file_size(out) != static_cast<uintmax_t>(kSize))
    return -1;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  if (argc > 1) {
    dir = argv[1];
    std::filesystem::create_directories(dir);
  } else {
    // mkdtemp replaces the X characters in place, so it needs a writable array and not a string
    // literal.
    char templ[] = "/tmp/bench_urlrequest_XXXXXX";
    dir = mkdtemp(templ);
  }
  const auto served = dir / "served";
  std::filesystem::create_directories(served);
  const std::string source = (served / "file.bin").string();
  {
    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    FILE* file = std::fopen(source.c_str(), "wb");
    for (int64_t written = 0; written < kSize; written += static_cast<int64_t>(block.size())) {
      // Marks each block with its number modulo 256 (the block at 3 MiB begins with 3), so that
      // swapped or repeated neighbours show up in the comparison.
      block[0] = static_cast<unsigned char>(written >> 20);
      std::fwrite(block.data(), 1, block.size(), file);
    }
    std::fclose(file);
  }

  const int port = bench::freePort();
  GPid server = spawn({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                       "--directory", served.string()});
  // Waits up to 200 times 25 ms, about 5 s. If the server is still not up, the first round's
  // downloads fail and report it.
  for (int i = 0; i < 200 && !canConnect(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));

  // Makes this thread the UI thread on the default main context, the one runUrlRequest iterates.
  // This has to come before the first request.
  engine::bindThread(TID_UI, g_main_context_default());
  engine::startIoThread();

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/file.bin";
  const std::string curlOut = (dir / "curl.bin").string();
  const std::string ourOut = (dir / "urlrequest.bin").string();
  double curlBest = -1, ourBest = -1;
  bool failed = false;
  for (int round = 0; round < 4; ++round) {
    // The order alternates, so neither side always meets a warmer server.
    double c, o;
    if (round % 2 == 0) {
      c = runCurl(url, curlOut);
      o = runUrlRequest(url, ourOut);
    } else {
      o = runUrlRequest(url, ourOut);
      c = runCurl(url, curlOut);
    }
    // Comparing after both downloads keeps cmp out of the measured times. A failure leaves only
    // the loop, so the clean-up below still runs.
    if (c < 0 || o < 0 || !sameContent(source, curlOut) || !sameContent(source, ourOut)) {
      failed = true;
      break;
    }
    // -1 stands for no result yet, so the first round is taken as it is and later ones only when
    // faster.
    curlBest = curlBest < 0 ? c : std::min(curlBest, c);
    ourBest = ourBest < 0 ? o : std::min(ourBest, o);
  }

  // Taken down in the reverse order of the start, after the last request is done.
  engine::stopIoThread();
  engine::unbindThread(TID_UI);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove(curlOut);
  std::filesystem::remove(ourOut);
  std::filesystem::remove(source);
  // A folder given by the user stays, with the empty "served" folder in it; only the temporary one
  // is removed whole.
  if (argc <= 1)
    std::filesystem::remove_all(dir);

  if (failed) {
    std::printf("a download failed or differs from the served file\n");
    return 1;
  }
  // 1024 MiB: a best time of 0.50 s gives 2048 MiB/s. If curl takes 0.50 s and CefURLRequest 0.55
  // s, the ratio is 0.91 and the target is met.
  const double mib = static_cast<double>(kSize) / (1 << 20);
  const double curlRate = mib / curlBest;
  const double ourRate = mib / ourBest;
  const double ratio = ourRate / curlRate;
  std::printf("1 GiB from a local HTTP server into a file (best of 4 runs each)\n");
  std::printf("curl -o:       %8.1f MiB/s (%.2f s)\n", curlRate, curlBest);
  std::printf("CefURLRequest: %8.1f MiB/s (%.2f s)\n", ourRate, ourBest);
  std::printf("ratio:         %8.2f (target: at least %.1f) %s\n", ratio, kTarget,
              ratio >= kTarget ? "met" : "NOT met");
  return 0;
}
