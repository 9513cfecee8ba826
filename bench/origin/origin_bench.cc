// Internal-origin benchmark: a page that loads 200 small script files, in rounds, from
// "https://player/" in the real player (files in the "html" folder beside the program,
// through the internal-origin proxy and the embedded application provider), next to
// MiniBrowser loading the same files from file://. Each browser runs 7 rounds; the
// median of the last 5 counts. MiniBrowser also loads them over https from Node on
// loopback, over HTTP/1.1 and over HTTP/2: what https costs WebKit by itself, the floor
// that the internal origins are held against. The four take turns, five times; the
// median turn counts.
// Needs an X display, node and openssl; run by hand: build/bench/origin/bench_origin.
#include <X11/Xlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_process.h"
#include "support/bench_window.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kMiniBrowser[] = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr char kResult[] = "origin-bench-result ";
constexpr char kError[] = "origin-bench-error ";
constexpr int kFiles = 200;
constexpr int kTurns = 5;

// The page: each round adds the 200 scripts at once (a query per round keeps any cache
// out) and times until every one has loaded.
constexpr char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>origin bench</title></head><body><script>
function round(r) {
  const t0 = performance.now();
  return Promise.all(Array.from({length: 200}, (_, i) => new Promise((ok, fail) => {
    const s = document.createElement('script');
    s.src = 'f/' + String(i).padStart(3, '0') + '.js?r=' + r;
    s.onload = ok;
    s.onerror = () => fail(new Error('cannot load ' + s.src));
    document.head.appendChild(s);
  }))).then(() => performance.now() - t0);
}
(async () => {
  let text;
  try {
    const times = [];
    for (let r = 0; r < 7; r++)
      times.push(await round(r));
    const counted = times.slice(2).sort((a, b) => a - b);
    text = 'origin-bench-result ' + counted[2].toFixed(2) + ' ms, rounds ' +
           times.map(t => t.toFixed(1)).join(' ');
  } catch (e) {
    text = 'origin-bench-error ' + e.message;
  }
  console.log(text);
  document.title = text;
})();
</script></body></html>
)";

using bench::Child;
using bench::readAll;
using bench::stop;

// The first window title under `window` that holds `needle`, "" when none does.
std::string titleWith(Display* display, Window window, const std::string& needle) {
  return bench::windowTitleWith(display, window, needle).value_or("");
}

// Waits up to two minutes for `find` to give the page's result line (from kResult or
// kError on); "" on time-out.
template <typename Find>
std::string waitForResult(Find find) {
  Clock::time_point start = Clock::now();
  while (Clock::now() - start < std::chrono::minutes(2)) {
    std::string text = find();
    for (const char* prefix : {kResult, kError}) {
      size_t at = text.find(prefix);
      if (at != std::string::npos) {
        size_t end = text.find('\n', at);
        return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// The median round in ms from a result line, -1 when the line carries none.
double milliseconds(const std::string& line) {
  if (line.rfind(kResult, 0) != 0)
    return -1;
  return std::strtod(line.c_str() + sizeof kResult - 1, nullptr);
}

// Node's https server over `folder` (keep-alive, a self-signed certificate made in
// `work`), speaking HTTP/1.1 or, with `http2`, only HTTP/2; its port, 0 when it cannot
// be made.
int startHttpsReference(const fs::path& folder, const fs::path& work, bool http2, Child& server) {
  const std::string key = (work / "key.pem").string(), cert = (work / "cert.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key +
                           "' -out '" + cert + "' -days 1 -subj /CN=localhost 2>/dev/null";
  if (!fs::exists(cert) && std::system(make.c_str()) != 0)
    return 0;
  const int port = bench::freePort();
  const std::string script = http2 ? "server-h2.js" : "server.js";
  std::ofstream(work / script)
      << "const https = require('https'), http2 = require('http2'), fs = require('fs'), path = "
         "require('path');\n"
         "const root = "
      << folder << ";\n"
      << (http2 ? "http2.createSecureServer({allowHTTP1: false, " : "https.createServer({")
      << "key: fs.readFileSync('" << key << "'), cert: fs.readFileSync('" << cert
      << "')}, (req, res) => {\n"
         "  const file = path.join(root, decodeURIComponent(req.url.split('?')[0]));\n"
         "  fs.readFile(file, (error, data) => {\n"
         "    if (error) { res.writeHead(404); res.end(); return; }\n"
         "    res.writeHead(200, {'Content-Type': file.endsWith('.html') ? 'text/html' : "
         "'text/javascript'});\n"
         "    res.end(data);\n"
         "  });\n"
         "}).listen("
      << port << ", '127.0.0.1', () => console.log('listening'));\n";
  server = bench::spawn({"/usr/bin/node", (work / script).string()}, work / (script + ".log"));
  for (int i = 0; i < 200; ++i) {
    if (readAll(server.log).find("listening") != std::string::npos)
      return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop(server);
  return 0;
}

void writePage(const fs::path& folder) {
  fs::create_directories(folder / "f");
  std::ofstream(folder / "index.html") << kPage;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.js", i);
    std::ofstream file(folder / "f" / name);
    file << "window.loaded = (window.loaded || 0) + 1;\n";
    // About a kilobyte each.
    for (int line = 0; line < 14; ++line)
      file << "// " << std::string(66, static_cast<char>('a' + (i + line) % 26)) << "\n";
  }
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (!display) {
    std::fprintf(stderr, "bench_origin: needs an X display (DISPLAY)\n");
    return 1;
  }
  const fs::path work = bench::makeWorkFolder("origin");
  // The player serves https://player/ from the "html" folder beside it; the files go
  // there, and MiniBrowser reads the same ones.
  const std::string player = bench::preparePlayerFolder(work / "player").string();
  const fs::path folder = work / "player" / "html" / "origin";
  writePage(folder);

  auto inMiniBrowser = [&](const std::vector<std::string>& args) {
    Child m = bench::spawn(args, work / "mini.log");
    std::string line = waitForResult(
        [&] { return titleWith(display, DefaultRootWindow(display), "origin-bench-"); });
    stop(m);
    bench::endAccessibilityBuses(work);
    return line;
  };
  // The four take turns, so that a busy spell of the machine falls on all of them.
  enum { kPlayer, kFile, kHttp1, kHttp2, kKinds };
  const char* const names[kKinds] = {"player (https://player/)", "MiniBrowser (file://)",
                                     "MiniBrowser (https from Node on loopback, HTTP/1.1)",
                                     "MiniBrowser (https from Node on loopback, HTTP/2)"};
  std::vector<double> times[kKinds];
  for (int turn = 0; turn < kTurns; ++turn) {
    std::string lines[kKinds];
    Child p = bench::spawn(
        {player, "--instance=8", "--test-mode", "--test-url=https://player/origin/index.html"},
        work / "player.log");
    lines[kPlayer] = waitForResult([&] {
      std::string log = readAll(p.log);
      size_t at = log.find("[Console]");
      return at == std::string::npos ? std::string() : log.substr(at);
    });
    stop(p);
    bench::endAccessibilityBuses(work);
    lines[kFile] = inMiniBrowser({kMiniBrowser, "file://" + (folder / "index.html").string()});
    for (bool http2 : {false, true}) {
      Child node;
      if (int port = startHttpsReference(folder, work, http2, node)) {
        lines[http2 ? kHttp2 : kHttp1] =
            inMiniBrowser({kMiniBrowser, "--ignore-tls-errors",
                           "https://localhost:" + std::to_string(port) + "/index.html"});
        stop(node);
      }
    }
    for (int kind = 0; kind < kKinds; ++kind) {
      std::printf("turn %d, %s: %s\n", turn + 1, names[kind],
                  lines[kind].empty() ? "no result" : lines[kind].c_str());
      if (double ms = milliseconds(lines[kind]); ms > 0)
        times[kind].push_back(ms);
    }
    std::fflush(stdout);
  }
  XCloseDisplay(display);

  auto medianOf = [&](int kind) {
    return times[kind].size() == static_cast<size_t>(kTurns) ? bench::median(times[kind]) : -1.0;
  };
  const double pt = medianOf(kPlayer), mt = medianOf(kFile);
  if (pt < 0 || mt <= 0) {
    std::printf(
        "200 files, player at most 1.5x MiniBrowser: NOT met (no measurement; logs in %s)\n",
        work.c_str());
    return 1;
  }
  fs::remove_all(work);
  const double ratio = pt / mt;
  std::printf(
      "200 files, median of %d turns: player %.1f ms, MiniBrowser %.1f ms, ratio %.2f, target at "
      "most 1.50: %s\n",
      kTurns, pt, mt, ratio, ratio <= 1.5 ? "met" : "NOT met");
  // Against WebKit's own https path: the better of Node over HTTP/1.1 and over HTTP/2.
  const double h1 = medianOf(kHttp1), h2 = medianOf(kHttp2);
  const double floor = h1 > 0 && h2 > 0 ? std::min(h1, h2) : std::max(h1, h2);
  if (floor > 0)
    std::printf(
        "200 files, median of %d turns: player %.1f ms, Node https %.1f ms (HTTP/1.1 %.1f, HTTP/2 "
        "%.1f), ratio %.2f, target at most 1.10: %s\n",
        kTurns, pt, floor, h1, h2, pt / floor, pt <= 1.1 * floor ? "met" : "NOT met");
  else
    std::printf("200 files, player at most 1.10x Node https: NOT met (no Node measurement)\n");
  return 0;
}
