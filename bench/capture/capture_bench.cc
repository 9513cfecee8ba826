// bench_capture: capture and JPEG encoding (quality 80, full size) of a 1920 x 1080 desktop
// showing a fixed pattern, the median of 20 pictures taken by RemoteViewManager on the
// engine's I/O thread, beside `import -window root -quality 80 jpg:FILE` (ImageMagick) of
// the same screen. Target: at least 3 times faster. Runs Xvfb of its own.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cef_task.h"
#include "engine/thread_registry.h"
#include "player/services/remote_view_manager.h"
#include "support/bench_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kRuns = 20;

double medianMs(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return (values[values.size() / 2] + values[(values.size() - 1) / 2]) / 2;
}

// Gradients with a fine checker and text-like stripes: work for the encoder like a real
// screen.
std::vector<uint32_t> pattern() {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint32_t r = x * 255 / kWidth, g = y * 255 / kHeight, b = ((x / 8 + y / 8) % 2) * 200;
      if ((y / 12) % 3 == 0 && (x * 7 + y * 3) % 11 < 4)
        r = g = b = 20;
      pixels[static_cast<size_t>(y) * kWidth + x] = (r << 16) | (g << 8) | b;
    }
  }
  return pixels;
}

// A window over the whole screen whose background is the pattern.
bool showPattern(Display* display) {
  std::vector<uint32_t> pixels = pattern();
  const int screen = DefaultScreen(display);
  XImage* image =
      XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                   0, reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4);
  if (!image)
    return false;
  Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), kWidth, kHeight,
                                DefaultDepth(display, screen));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, kWidth, kHeight);
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  XFreeGC(display, gc);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = pixmap;
  attributes.event_mask = ExposureMask;
  Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
  XMapRaised(display, window);
  XEvent event;
  XWindowEvent(display, window, ExposureMask, &event);
  XSync(display, False);
  return true;
}

// One picture on the I/O thread; its size in bytes.
size_t captureOnIo() {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  size_t size = 0;
  CefPostTask(TID_IO, [&] {
    const size_t bytes = RemoteViewManager::instance().screenCapture().size();
    std::lock_guard<std::mutex> hold(lock);
    size = bytes;
    done = true;
    changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(lock);
  changed.wait(hold, [&] { return done; });
  return size;
}

}  // namespace

int main() {
  const fs::path work = bench::makeWorkFolder("capture");
  // Xvfb of our own; it writes its display number to standard output (the log) once it
  // accepts connections.
  bench::Child xvfb = bench::spawn(
      {"Xvfb", "-displayfd", "1", "-screen", "0",
       std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten", "tcp"},
      work / "xvfb.log");
  std::string number;
  for (int i = 0; i < 600 && number.empty() && xvfb.pid > 0 && !bench::ended(xvfb); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = bench::readAll(work / "xvfb.log");
    size_t start = 0;
    while (start < log.size()) {
      const size_t end = log.find('\n', start);
      if (end == std::string::npos)
        break;
      const std::string line = log.substr(start, end - start);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
        number = line;
      start = end + 1;
    }
  }
  if (number.empty()) {
    std::printf("bench_capture: Xvfb did not start\n");
    return 1;
  }
  const std::string display = ":" + number;
  setenv("DISPLAY", display.c_str(), 1);
  Display* x = XOpenDisplay(display.c_str());
  if (!x || !showPattern(x)) {
    std::printf("bench_capture: no pattern on %s\n", display.c_str());
    bench::stop(xvfb);
    return 1;
  }

  // The manager's lines go to a log file while it works.
  std::fflush(stdout);
  const int savedOut = dup(STDOUT_FILENO);
  const int logFd = open((work / "manager.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(logFd, STDOUT_FILENO);
  engine::bindThread(TID_UI, g_main_context_default());
  engine::startIoThread();
  CefRefPtr<CefDictionaryValue> options = CefDictionaryValue::Create();
  options->SetInt("maxsize", 0);
  options->SetInt("quality", 80);
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  arguments->SetDictionary(0, options);
  RemoteViewManager::instance().startScreenCapture(arguments);
  captureOnIo();  // connection and segment made once, as in a running player
  std::vector<double> ours;
  size_t ourBytes = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ourBytes = captureOnIo();
    ours.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  RemoteViewManager::instance().stopScreenCapture();
  std::fflush(stdout);
  dup2(savedOut, STDOUT_FILENO);
  close(savedOut);
  close(logFd);

  std::vector<double> theirs;
  const fs::path file = work / "import.jpg";
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    bench::Child import =
        bench::spawn({"import", "-window", "root", "-quality", "80", "jpg:" + file.string()},
                     work / "import.log");
    while (!bench::ended(import))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    theirs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::error_code error;
  const auto importBytes = fs::file_size(file, error);

  const double our = medianMs(ours), their = medianMs(theirs);
  std::printf("capture + JPEG q80 of %dx%d, median of %d: %.1f ms (%zu bytes)\n", kWidth, kHeight,
              kRuns, our, ourBytes);
  std::printf("import -window root -quality 80 jpg:, median of %d: %.1f ms (%ju bytes)\n", kRuns,
              their, static_cast<uintmax_t>(error ? 0 : importBytes));
  const bool met = ourBytes > 0 && !error && importBytes > 0 && our * 3 <= their;
  std::printf("at least 3x faster than import (%.1fx): %s\n", their / our, met ? "met" : "NOT met");

  engine::stopIoThread();
  XCloseDisplay(x);
  bench::stop(xvfb, 1000);
  fs::remove_all(work, error);
  return met ? 0 : 1;
}
