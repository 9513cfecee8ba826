// Private X servers. DummyXServer, for tests that change the screen: Xorg with the dummy
// video driver on a virtual screen of 3840 x 1080 (outputs set with xrandr), with openbox
// as window manager unless asked for none. XvfbServer: a bare Xvfb of one screen and no
// window manager. Each server gets a free display number from the server itself.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace velkor::test {

class DummyXServer {
 public:
  // Without `windowManager` no window manager runs on the server.
  explicit DummyXServer(bool windowManager = true) : windowManager_(windowManager) {}
  ~DummyXServer();
  DummyXServer(const DummyXServer&) = delete;
  DummyXServer& operator=(const DummyXServer&) = delete;

  // Starts Xorg (and openbox); false, with `error` set, when the server does not come up.
  bool start(std::string& error);
  // The display name, such as ":5".
  const std::string& display() const { return display_; }
  // Runs xrandr with `arguments` against this server; true when it exits with 0.
  bool xrandr(const std::string& arguments) const;
  // One output DUMMY0 of width x height at (0, 0), every other output off.
  bool singleMonitor(int width, int height) const;
  // DUMMY0 (primary) at (0, 0) and DUMMY1 right of it, both 1920 x 1080.
  bool twoMonitors() const;
  // Waits (up to 2 s) until the server lists `count` monitors.
  bool waitForMonitors(int count) const;

 private:
  bool windowManager_ = true;
  std::string display_;
  pid_t xorg_ = 0;
  pid_t openbox_ = 0;
  std::filesystem::path dir_;
};

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts Xvfb with one screen of width x height; false, with `error` set, when it does
  // not come up.
  bool start(int width, int height, std::string& error);
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  pid_t xvfb_ = 0;
};

}  // namespace velkor::test
