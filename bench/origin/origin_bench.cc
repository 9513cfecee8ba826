// Internal-origin benchmark: a page that loads 200 small script files, in rounds, from
// "https://player/" in the real player (files in the "html" folder beside the program,
// through the internal-origin proxy and the embedded application provider), next to
// MiniBrowser loading the same files from file://. Each browser runs 7 rounds; the
// median of the last 5 counts. For reference (no target) MiniBrowser also loads them
// over https from Node's https server on loopback: what https costs WebKit by itself.
// Needs an X display, node and openssl; run by hand: build/bench/origin/bench_origin.
#include <X11/Xlib.h>
#include <stdlib.h>
#include <unistd.h>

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
// `work`); its port, 0 when it cannot be made.
int startHttpsReference(const fs::path& folder, const fs::path& work, Child& server) {
  const std::string key = (work / "key.pem").string(), cert = (work / "cert.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key +
                           "' -out '" + cert + "' -days 1 -subj /CN=localhost 2>/dev/null";
  if (std::system(make.c_str()) != 0)
    return 0;
  const int port = bench::freePort();
  std::ofstream(work / "server.js")
      << "const https = require('https'), fs = require('fs'), path = require('path');\n"
         "const root = "
      << folder
      << ";\n"
         "https.createServer({key: fs.readFileSync('"
      << key << "'), cert: fs.readFileSync('" << cert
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
  server = bench::spawn({"/usr/bin/node", (work / "server.js").string()}, work / "node.log");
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

  Child p = bench::spawn(
      {player, "--instance=8", "--test-mode", "--test-url=https://player/origin/index.html"},
      work / "player.log");
  const std::string playerLine = waitForResult([&] {
    std::string log = readAll(p.log);
    size_t at = log.find("[Console]");
    return at == std::string::npos ? std::string() : log.substr(at);
  });
  stop(p);
  bench::endAccessibilityBuses(work);

  Child m =
      bench::spawn({kMiniBrowser, "file://" + (folder / "index.html").string()}, work / "mini.log");
  const std::string miniLine = waitForResult(
      [&] { return titleWith(display, DefaultRootWindow(display), "origin-bench-"); });
  stop(m);
  bench::endAccessibilityBuses(work);

  Child node;
  std::string httpsLine;
  if (int port = startHttpsReference(folder, work, node)) {
    Child r = bench::spawn({kMiniBrowser, "--ignore-tls-errors",
                            "https://localhost:" + std::to_string(port) + "/index.html"},
                           work / "mini-https.log");
    httpsLine = waitForResult(
        [&] { return titleWith(display, DefaultRootWindow(display), "origin-bench-"); });
    stop(r);
    stop(node);
    bench::endAccessibilityBuses(work);
  }
  XCloseDisplay(display);

  std::printf("player (https://player/): %s\n",
              playerLine.empty() ? "no result" : playerLine.c_str());
  std::printf("MiniBrowser (file://): %s\n", miniLine.empty() ? "no result" : miniLine.c_str());
  std::printf("reference, no target: MiniBrowser (https from Node on loopback): %s\n",
              httpsLine.empty() ? "no result" : httpsLine.c_str());
  const double pt = milliseconds(playerLine), mt = milliseconds(miniLine);
  if (pt < 0 || mt <= 0) {
    std::printf(
        "200 files, player at most 1.5x MiniBrowser: NOT met (no measurement; logs in %s)\n",
        work.c_str());
    return 1;
  }
  fs::remove_all(work);
  const double ratio = pt / mt;
  std::printf(
      "200 files: player %.1f ms, MiniBrowser %.1f ms, ratio %.2f, target at most 1.50: %s\n", pt,
      mt, ratio, ratio <= 1.5 ? "met" : "NOT met");
  return 0;
}
