// Throughput of a large file fetched by a real WebKit page from the internal origin
// "https://content/" (proxy, TLS, a stream handler over the file), next to curl fetching
// the same file over TLS from `openssl s_server -WWW` on loopback. Also shown: the same
// page fetch with the length announced (as range answers do), WebKit fetching straight
// from s_server without the proxy (WebKit's own ceiling), curl through the proxy (the
// proxy's own speed), and the resident memory of this (the browser) process after a
// small and after the large fetch. Needs a display (DISPLAY).
// Usage: bench_engine_fetch [size in MiB, default 1024]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/browser/internal_origin/internal_origin_proxy.h"
#include "support/bench_process.h"
#include "support/origin_test_support.h"

namespace {

// A stream answer that announces its length, as a range answer does.
class SizedFileHandler : public CefStreamResourceHandler {
 public:
  SizedFileHandler(CefRefPtr<CefStreamReader> reader, int64_t size)
      : CefStreamResourceHandler("application/octet-stream", reader), size_(size) {}
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& length,
                          CefString& redirect) override {
    CefStreamResourceHandler::GetResponseHeaders(response, length, redirect);
    length = size_;
  }

 private:
  int64_t size_;
};

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void writeFile(const std::filesystem::path& path, size_t bytes) {
  std::vector<char> block(1 << 20);
  uint32_t x = 1;
  for (auto& b : block) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 24);
  }
  std::ofstream out(path, std::ios::binary);
  for (size_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

// Bytes per second of the page's streamed fetch of `url`; negative on failure.
double pageFetch(velkor::test::WebPage& page, const std::string& url, size_t expected) {
  std::string result = page.run("const t0 = performance.now(); const r = await fetch('" + url +
                                    "');"
                                    "const reader = r.body.getReader(); let total = 0;"
                                    "for (;;) { const {done, value} = await reader.read(); if "
                                    "(done) break; total += value.length; }"
                                    "return total + ' ' + (performance.now() - t0)",
                                600000);
  size_t total = 0;
  double ms = 0;
  if (std::sscanf(result.c_str(), "%zu %lf", &total, &ms) != 2 || total != expected || ms <= 0) {
    std::cerr << "page fetch of " << url << " failed: " << result << "\n";
    return -1;
  }
  return static_cast<double>(total) / (ms / 1000.0);
}

// Bytes per second of curl with `args`; negative on failure.
double curlFetch(const std::string& args, size_t expected) {
  std::string cmd = "curl -s -o /dev/null -w '%{speed_download} %{size_download}' " + args;
  FILE* c = popen(cmd.c_str(), "r");
  double rate = -1, size = 0;
  if (!c)
    return -1;
  if (std::fscanf(c, "%lf %lf", &rate, &size) != 2 || static_cast<size_t>(size) != expected)
    rate = -1;
  pclose(c);
  return rate;
}

void line(const char* what, double rate, double reference) {
  std::printf("%-52s %8.1f MiB/s", what, rate / (1 << 20));
  if (reference > 0)
    std::printf("   ratio to curl %.2f", rate / reference);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const size_t bigSize = mib << 20;
  const size_t smallSize = 64u << 20;
  // HOME of its own too, for the engine's and GTK's folders.
  const auto dir = bench::makeWorkFolder("engine-fetch");
  writeFile(dir / "big.bin", bigSize);
  writeFile(dir / "small.bin", smallSize);
  std::ofstream(dir / "index.html") << "<!doctype html><p>bench</p>";

  // The reference server: openssl s_server -WWW over the folder.
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key +
      " -out " + cert + " -days 1 -subj /CN=localhost 2>/dev/null";
  if (std::system(make.c_str()) != 0)
    return 1;
  int port = bench::freePort();
  std::string server = "cd " + dir.string() + " && exec openssl s_server -quiet -WWW -accept " +
                       std::to_string(port) + " -cert " + cert + " -key " + key +
                       " >/dev/null 2>&1 & echo $!";
  FILE* p = popen(server.c_str(), "r");
  int serverPid = 0;
  if (!p || std::fscanf(p, "%d", &serverPid) != 1)
    return 1;
  pclose(p);
  std::string serverUrl = "https://127.0.0.1:" + std::to_string(port);

  velkor::test::startEngineThreads();
  engine::InternalOriginProxy proxy;
  if (!proxy.start())
    return 1;
  proxy.setResolver([dir](int, CefRefPtr<CefRequest> request,
                          const engine::InternalOriginProxy::ResolveDone& done) {
    std::string url = request->GetURL();
    std::string name = url.substr(url.rfind('/') + 1);
    auto reader = CefStreamReader::CreateForFile((dir / name).string());
    if (!reader) {
      done(nullptr);
      return;
    }
    if (url.starts_with("https://content/sized/")) {
      done(new SizedFileHandler(reader,
                                static_cast<int64_t>(std::filesystem::file_size(dir / name))));
      return;
    }
    done(new CefStreamResourceHandler(
        name.ends_with(".html") ? "text/html" : "application/octet-stream", reader));
  });

  double pageRate = -1, pageSizedRate = -1, directRate = -1;
  long rssStart = 0, rssSmall = 0, rssBig = 0;
  {
    velkor::test::WebPage page(proxy, dir / "profile");
    if (!page.load("https://content/index.html").empty())
      return 1;
    rssStart = residentKiB();
    if (pageFetch(page, "/small.bin", smallSize) < 0)
      return 1;
    rssSmall = residentKiB();
    pageRate = pageFetch(page, "/big.bin", bigSize);
    pageSizedRate = pageFetch(page, "/sized/big.bin", bigSize);
    rssBig = residentKiB();
  }
  {
    velkor::test::WebPage direct(dir / "profile-direct");
    webkit_website_data_manager_set_tls_errors_policy(
        webkit_web_context_get_website_data_manager(direct.context()),
        WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    for (int attempt = 0; attempt < 20 && !direct.load(serverUrl + "/index.html").empty();
         ++attempt)
      usleep(100000);
    directRate = pageFetch(direct, "/big.bin", bigSize);
  }

  gchar* pem = nullptr;
  g_object_get(proxy.certificate(), "certificate-pem", &pem, nullptr);
  std::ofstream(dir / "origin.pem") << pem;
  g_free(pem);
  double proxyCurlRate = curlFetch("--cacert " + (dir / "origin.pem").string() +
                                       " -x http://127.0.0.1:" + std::to_string(proxy.port()) +
                                       " https://content/big.bin",
                                   bigSize);
  proxy.stop();
  double curlRate = curlFetch("-k " + serverUrl + "/big.bin", bigSize);
  kill(serverPid, SIGTERM);
  std::filesystem::remove_all(dir);

  std::printf("file size %zu MiB; target: page via the internal origin at least 0.5 of curl\n",
              mib);
  line("curl from openssl s_server -WWW", curlRate, -1);
  line("page via internal origin (length not announced)", pageRate, curlRate);
  line("page via internal origin (length announced)", pageSizedRate, curlRate);
  line("page straight from s_server, no proxy (WebKit)", directRate, curlRate);
  line("curl via internal origin proxy", proxyCurlRate, curlRate);
  std::printf("target %s\n", pageRate >= 0.5 * curlRate ? "met" : "NOT met");
  std::printf(
      "browser RSS: start %ld KiB, after 64 MiB %ld KiB, after 2 x %zu MiB %ld KiB: growth %ld KiB "
      "(target: does not grow with the file size)\n",
      rssStart, rssSmall, mib, rssBig, rssBig - rssSmall);
  return pageRate > 0 && curlRate > 0 ? 0 : 1;
}
