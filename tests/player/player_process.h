// The real player program run by a test: its own process group, its standard output and
// error in a log file the test reads, the exit status, the web processes it started,
// and its top-level X window as the window manager shows it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/test_env.h"

extern char** environ;

namespace velkor::test {

// A folder of its own for the player program and its web-process module (hard links to
// the built files, copies where links fail), so that what the player finds beside
// itself ("html", "tests/cef-api") belongs to one test.
inline std::filesystem::path privatePlayerFolder(const std::string& hint) {
  std::filesystem::path folder = makeTempDir(hint);
  for (const char* file :
       {"Velkor Signage Player", "libvelkor-renderer.so", "Velkor Signage Script Supervisor"}) {
    std::error_code error;
    std::filesystem::create_hard_link(outputDir() / file, folder / file, error);
    if (error) {
      std::filesystem::copy_file(outputDir() / file, folder / file);
    }
  }
  return folder;
}

// Starts `program` with `args` in a process group of its own, its standard output and
// error written to the file `log`; the process id, or -1 when it could not start.
inline pid_t spawnLogged(const std::filesystem::path& program,
                         const std::vector<std::string>& args,
                         const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (auto& a : all) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, all[0].c_str(), &actions, &attributes, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

class PlayerProcess {
 public:
  // Starts the player of `folder` (the built programs' folder unless given) with `args`.
  explicit PlayerProcess(const std::vector<std::string>& args,
                         const std::filesystem::path& folder = outputDir()) {
    logPath_ = makeTempDir("player-log") / "player.log";
    pid_ = spawnLogged(folder / "Velkor Signage Player", args, logPath_);
  }
  // Until it is reaped the player's pid stays its own (a zombie holds it); once reaped,
  // the pid and group id may belong to another process.
  ~PlayerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  PlayerProcess(const PlayerProcess&) = delete;
  PlayerProcess& operator=(const PlayerProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string log() const { return readFile(logPath_); }

  // Waits until the log holds `text`; false after `timeout` or when the player ended.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) {
        return true;
      }
      if (hasExited()) {
        return log().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // The exit code once the player has ended within `timeout`; nothing otherwise or when
  // a signal ended it.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!hasExited() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!exited_ || !WIFEXITED(status_)) {
      return std::nullopt;
    }
    return WEXITSTATUS(status_);
  }

  // The signal that ended the player within `timeout`; nothing otherwise or when it
  // exited.
  std::optional<int> waitForSignal(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!hasExited() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!exited_ || !WIFSIGNALED(status_)) {
      return std::nullopt;
    }
    return WTERMSIG(status_);
  }

  // Process ids of the WebKit web processes among the player's children.
  std::vector<pid_t> webProcesses() const {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) {
        continue;
      }
      auto close = line.rfind(')');
      auto open = line.find('(');
      if (open == std::string::npos || close == std::string::npos) {
        continue;
      }
      std::string comm = line.substr(open + 1, close - open - 1);
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == pid_ && comm.rfind("WebKitWebProces", 0) == 0) {
        found.push_back(std::stoi(entry.path().filename().string()));
      }
    }
    return found;
  }

 private:
  bool hasExited() {
    if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;
    }
    return exited_;
  }

  pid_t pid_ = -1;
  std::filesystem::path logPath_;
  bool exited_ = false;
  int status_ = 0;
};

// A top-level client window of the X server and what the X server says of it.
struct XWindowState {
  bool found = false;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;                      // the client area, root coordinates
  int frameX = 0, frameY = 0, frameWidth = 0, frameHeight = 0;  // with the frame
};

class XServer {
 public:
  // Windows of other tests come and go while the tree is walked: a request on a window
  // that is gone fails, and the walk goes on without it.
  XServer() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XServer() {
    if (display_) {
      XCloseDisplay(display_);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool open() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  int screenWidth() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int screenHeight() const { return DisplayHeight(display_, DefaultScreen(display_)); }

  // The window whose title is `title` (searched through the whole tree).
  XWindowState window(const std::string& title) {
    XWindowState state;
    Window match = find(DefaultRootWindow(display_), title);
    if (!match) {
      return state;
    }
    state.found = true;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, match, &attributes)) {
      return state;
    }
    state.viewable = attributes.map_state == IsViewable;
    Window child;
    XTranslateCoordinates(display_, match, DefaultRootWindow(display_), 0, 0, &state.x, &state.y,
                          &child);
    state.width = attributes.width;
    state.height = attributes.height;
    // The frame: the ancestor just below the root (the window itself without a manager).
    Window frame = match;
    for (;;) {
      Window root, parent;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, frame, &root, &parent, &children, &count)) {
        break;
      }
      if (children) {
        XFree(children);
      }
      if (parent == root) {
        break;
      }
      frame = parent;
    }
    XWindowAttributes frameAttributes;
    if (XGetWindowAttributes(display_, frame, &frameAttributes)) {
      state.frameX = frameAttributes.x;
      state.frameY = frameAttributes.y;
      state.frameWidth = frameAttributes.width + 2 * frameAttributes.border_width;
      state.frameHeight = frameAttributes.height + 2 * frameAttributes.border_width;
    }
    return state;
  }

  // The _MOTIF_WM_HINTS functions of the window titled `title`, or -1 without them.
  long motifFunctions(const std::string& title) {
    Window match = find(DefaultRootWindow(display_), title);
    Atom hints = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (!match ||
        XGetWindowProperty(display_, match, hints, 0, 5, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success ||
        !data) {
      return -1;
    }
    long* values = reinterpret_cast<long*>(data);
    long functions = count >= 2 && (values[0] & 1) ? values[1] : -1;
    XFree(data);
    return functions;
  }

  // The X window titled `title`, or 0.
  Window windowId(const std::string& title) { return find(DefaultRootWindow(display_), title); }

  // Asks the window manager to raise and activate the window titled `title`, so that
  // windows of tests running beside this one do not cover it.
  void activate(const std::string& title) {
    Window match = find(DefaultRootWindow(display_), title);
    if (!match) {
      return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = match;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: honoured without focus-stealing checks
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }

 private:
  Window find(Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display_, window, &name) && name) {
      bool same = title == name;
      XFree(name);
      if (same) {
        return window;
      }
    }
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) {
      return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      found = find(children[i], title);
    }
    if (children) {
      XFree(children);
    }
    return found;
  }

  Display* display_;
};

}  // namespace velkor::test
