// Xorg and Xvfb write their display number to the -displayfd pipe once they accept
// connections; openbox is ready when it has set _NET_SUPPORTING_WM_CHECK on the root window.
#include "support/dummy_x_server.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/test_env.h"

namespace velkor::test {
namespace {

// The virtual screen is as wide as the two outputs that twoMonitors() sets side by side: 1920 +
// 1920 = 3840. A wider layout needs a larger Virtual line here.
const char* kConfig = R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 1080
  EndSubSection
EndSection
)";

// Waits without a time limit, so the process is gone and reaped on return. The guard matters
// because kill() gives 0 and -1 a wider meaning (the own process group, every process it may
// signal), and -1 is what a failed fork() leaves. Setting the pid to 0 makes a second call do
// nothing, as when the destructor runs after a failed start().
void stop(pid_t& pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
}

bool windowManagerRunning(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) {
    return false;
  }
  // With True the atom is looked up but not created, so 0 means that no client has named it yet.
  Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", True);
  bool running = false;
  if (check != 0) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Success alone does not prove that the property exists: the call also succeeds for a missing
    // one, with no items. Hence the test of count, where one item is the most that is asked for.
    if (XGetWindowProperty(connection, DefaultRootWindow(connection), check, 0, 1, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data) {
      running = count == 1;
      XFree(data);
    }
  }
  XCloseDisplay(connection);
  return running;
}

// Reads the display number the server writes to `fd` (closed afterwards); empty when the
// server ended without one.
std::string readDisplayNumber(int fd) {
  std::string number;
  char c = 0;
  // Stops at the newline ("5\n" gives "5"), at the end of the pipe or on an error. The end of the
  // pipe comes only when every copy of the write end is closed, so the caller must close its own
  // copy first.
  while (read(fd, &c, 1) == 1 && c != '\n') {
    number += c;
  }
  close(fd);
  return number;
}

}  // namespace

DummyXServer::~DummyXServer() {
  // The window manager is a client of the server, so it goes first and ends by its own signal, not
  // by a lost connection.
  stop(openbox_);
  stop(xorg_);
}

bool DummyXServer::start(std::string& error) {
  dir_ = makeTempDir("xorg-dummy");
  std::filesystem::path config = dir_ / "xorg.conf";
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before Xorg is started to read it.
  std::ofstream(config) << kConfig;
  // Stays empty: it is passed as -configdir and so adds no settings to the file above.
  std::filesystem::create_directories(dir_ / "conf.d");
  int fds[2];
  // The write end must stay open across execlp(), since Xorg is told its number; a close-on-exec
  // pipe would break -displayfd.
  if (pipe(fds) != 0) {
    error = "pipe failed";
    return false;
  }
  // When fork() fails, the parent closes the only write end, reads an empty number at once and
  // reports the failure below like a server that ended early.
  xorg_ = fork();
  if (xorg_ == 0) {
    // The server ends with the test, also when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    std::string log = (dir_ / "Xorg.log").string();
    std::string configDir = (dir_ / "conf.d").string();
    std::string configPath = config.string();
    freopen("/dev/null", "w", stdout);
    freopen((dir_ / "Xorg.out").c_str(), "w", stderr);
    // Without -noreset the server would reset whenever its last client leaves, and the short-lived
    // xrandr calls and property checks are such clients.
    execlp("Xorg", "Xorg", "-displayfd", fd.c_str(), "-config", configPath.c_str(), "-configdir",
           configDir.c_str(), "-logfile", log.c_str(), "-noreset", "-nolisten", "tcp",
           "-novtswitch", "-sharevts", static_cast<char*>(nullptr));
    // Reached only when the exec fails. _exit() skips the exit handlers and stdio buffers copied
    // from the test process.
    _exit(127);
  }
  close(fds[1]);
  std::string number = readDisplayNumber(fds[0]);
  if (number.empty()) {
    error = "Xorg with the dummy driver did not start (see " + (dir_ / "Xorg.out").string() + ")";
    stop(xorg_);
    return false;
  }
  display_ = ":" + number;
  if (!windowManager_) {
    return true;
  }
  openbox_ = fork();
  if (openbox_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Set in the child only; the DISPLAY of the test process stays as it was.
    setenv("DISPLAY", display_.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execlp("openbox", "openbox", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Up to 100 tries 50 ms apart, about 5 s. The check after the loop tells success from running
  // out of tries; on failure both processes are left for the destructor to stop.
  for (int i = 0; i < 100 && !windowManagerRunning(display_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!windowManagerRunning(display_)) {
    error = "openbox did not start on " + display_;
    return false;
  }
  return true;
}

// The arguments go into a shell line as they are, so one string can hold several options.
bool DummyXServer::xrandr(const std::string& arguments) const {
  std::string command = "DISPLAY=" + display_ + " xrandr " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool DummyXServer::waitForMonitors(int count) const {
  std::string command = "DISPLAY=" + display_ + " xrandr --listmonitors 2>/dev/null";
  // fgets() keeps the newline, so the expected line has one too: for 2 monitors it is "Monitors:
  // 2\n".
  std::string expected = "Monitors: " + std::to_string(count) + "\n";
  for (int i = 0; i < 100; ++i) {
    std::string first;
    if (FILE* out = popen(command.c_str(), "r")) {
      char line[256];
      if (fgets(line, sizeof line, out)) {
        first = line;
      }
      pclose(out);
    }
    if (first == expected) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool DummyXServer::singleMonitor(int width, int height) const {
  std::string mode = std::to_string(width) + "x" + std::to_string(height);
  // The result is not looked at, because a mode that cannot be used makes the --mode call below
  // fail. DUMMY1 is switched off before --fb shrinks the screen, which might otherwise no longer
  // hold that output.
  xrandr("--addmode DUMMY0 " + mode);
  return xrandr("--output DUMMY1 --off") &&
         xrandr("--output DUMMY0 --mode " + mode + " --pos 0x0 --primary --fb " + mode) &&
         waitForMonitors(1);
}

bool DummyXServer::twoMonitors() const {
  xrandr("--addmode DUMMY0 1920x1080");
  xrandr("--addmode DUMMY1 1920x1080");
  return xrandr(
             "--fb 3840x1080 --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary "
             "--output DUMMY1 --mode 1920x1080 --pos 1920x0") &&
         waitForMonitors(2);
}

XvfbServer::~XvfbServer() {
  stop(xvfb_);
}

bool XvfbServer::start(int width, int height, std::string& error) {
  int fds[2];
  if (pipe(fds) != 0) {
    error = "pipe failed";
    return false;
  }
  xvfb_ = fork();
  if (xvfb_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    // The last part is the colour depth: 1280 by 720 gives "1280x720x24".
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number = readDisplayNumber(fds[0]);
  if (number.empty()) {
    error = "Xvfb did not start";
    stop(xvfb_);
    return false;
  }
  display_ = ":" + number;
  return true;
}

}  // namespace velkor::test
