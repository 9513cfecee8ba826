// Entry point of the monitor program: settles the instance, takes the monitor lock,
// starts crash reporting, runs the Monitor on its own thread and the tray icon on the
// GTK main loop. When monitoring ends the monitor thread asks the UI thread to close;
// SIGTERM and SIGINT ask the Monitor to stop, as Quit does.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/instance_parameters.h"
#include "common/instance_switch.h"
#include "common/logger.h"
#include "common/sentry_reporter.h"
#include "common/single_instance_lock.h"
#include "monitor/monitor.h"
#include "monitor/tray_window.h"
#include "platform/known_folders.h"
#include "platform/signal_stack.h"

namespace {

constexpr int kLockAttempts = 10;

struct App {
  std::unique_ptr<Monitor> monitor;
  std::thread monitorThread;
  std::unique_ptr<TrayWindow> tray;
  GMainLoop* loop = nullptr;
  bool closing = false;
};

App& app() {
  static App instance;
  return instance;
}

// The teardown, on the UI thread once monitoring has ended.
void exitApp() {
  App& a = app();
  LOG(INFO) << "[Main] destroy called, exiting app";
  LOG(INFO) << "[Main] wait for thread to finish";
  if (a.monitorThread.joinable())
    a.monitorThread.join();
  LOG(INFO) << "[Main] remove icon";
  a.tray.reset();
  LOG(INFO) << "[Main] remove SingleInstanceLock";
  SingleInstanceLock::release();
  g_main_loop_quit(a.loop);
  a.monitor.reset();
  LOG(INFO) << "[Main] finish exitApp()";
}

gboolean onCloseRequested(gpointer) {
  App& a = app();
  if (!a.closing) {
    a.closing = true;
    exitApp();
  }
  return G_SOURCE_REMOVE;
}

void monitorThreadProc() {
  LOG(INFO) << "[Main] calling monitor.start";
  app().monitor->startMonitoring();
  LOG(INFO) << "[Main] monitor.start finished, sending WM_CLOSE";
  // Queued on the UI thread's context, so it also reaches a loop that has not run yet.
  g_idle_add_full(G_PRIORITY_DEFAULT, onCloseRequested, nullptr, nullptr);
  LOG(INFO) << "[Main] exit thread";
}

void requestStop() {
  if (app().monitor)
    app().monitor->stop();
}

gboolean onTerminationSignal(gpointer name) {
  LOG(INFO) << "[Main] signal received, stopping:" << static_cast<const char*>(name);
  requestStop();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Installed first, so that a signal that comes during the start-up is not fatal: it is
  // handled as soon as the main loop runs.
  const guint termSource =
      g_unix_signal_add(SIGTERM, onTerminationSignal, const_cast<char*>("SIGTERM"));
  const guint intSource =
      g_unix_signal_add(SIGINT, onTerminationSignal, const_cast<char*>("SIGINT"));

  std::vector<std::string> args(argv, argv + argc);

  const std::optional<std::string> settled = InstanceSwitch::settleOwn(
      InstanceSwitch::read(args), platform::executablePath(), InstanceSwitch::Program::Monitor);
  if (!settled)
    return 1;
  const std::string& lockName = *settled;
  LOG(INFO) << "[Main] acquiring lock for " << lockName;

  bool locked = false;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (SingleInstanceLock::lock(lockName)) {
      LOG(INFO) << "[Main] lock acquired";
      locked = true;
      break;
    }
    LOG(INFO) << "[Main] Cannot acquire lock, trying again in 1s";
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (!locked) {
    LOG(WARNING) << "[Main] failed to acquire lock after 10 tries";
    return 1;
  }

  SentryReporter::start(SentryReporter::monitorDatabaseName(), false, 0, std::nullopt);

  App& a = app();
  a.monitor = std::make_unique<Monitor>(args);
  a.monitorThread = platform::startThread(monitorThreadProc);

  std::string title = "Velkor Signage";
  const std::string instanceText = InstanceParameters::getInstance().getString("instance");
  if (!instanceText.empty())
    title += " #" + instanceText;

  if (!gtk_init_check(&argc, &argv)) {
    LOG(WARNING) << "[Main] failed to create systray window"
                 << "no display";
    LOG(WARNING) << "[Main] exiting winMain";
    SentryReporter::close();
    // The monitor thread still runs; the process ends with it, as the player goes on.
    std::fflush(stdout);
    std::_Exit(0);
  }

  a.loop = g_main_loop_new(nullptr, FALSE);
  a.tray = std::make_unique<TrayWindow>(title, [] { requestStop(); });
  LOG(INFO) << "[Main] entering dispatch loop";
  g_main_loop_run(a.loop);
  LOG(INFO) << "[Main] finished dispatch loop";
  g_source_remove(termSource);
  g_source_remove(intSource);
  g_main_loop_unref(a.loop);
  a.loop = nullptr;

  LOG(WARNING) << "[Main] exiting winMain";
  SentryReporter::close();
  return 0;
}
