// PlatformRenderer: the page's platform functions, one handler per page context that
// dispatches on the called function's name alone. Its rows (cef.device, cef.display,
// cef.system, cef.settings, cef.watchdog, cef.audio, cef.serial and cef.stats'
// getDiagnostics) are served locally, as a promise settled by the browser's reply, as a
// one-way message to the browser, or as a page event. Its browser half takes the
// platform messages in the browser process and answers the requests that carry an id.
//
// The page side runs on TID_RENDERER only; the browser half on TID_UI.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/cef_browser.h"
#include "engine/cef_process_message.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"
#include "player/renderer/message_renderer.h"
#include "player/renderer/serial_port_manager.h"

class PlatformRenderer : public CefV8Handler {
 public:
  // The cef member a function is bound on.
  enum class Member { kDevice, kDisplay, kSystem, kSettings, kWatchdog, kAudio, kSerial, kStats };

  // One page function: its member, name, argument check and what serves it. `count` is
  // the exact number of arguments it takes (kAnyCount: no check), `object` adds that
  // argument 0 must be an object; `exception` is the text thrown when the check fails.
  // `serve` fills the return value (undefined unless it sets one).
  using Serve = void (PlatformRenderer::*)(const CefV8ValueList& arguments,
                                           CefRefPtr<CefV8Value>& retval);
  struct Function {
    Member member;
    const char* name;
    size_t count;
    bool object;
    const char* exception;
    Serve serve;
  };
  static constexpr size_t kAnyCount = static_cast<size_t>(-1);

  // Every page function, in the order in which names are compared and bound.
  static const Function kFunctions[];
  static const size_t kFunctionCount;

  // Made by the renderer application for each player context, with that context, its
  // browser and its event bus.
  PlatformRenderer(CefRefPtr<CefV8Context> context,
                   CefRefPtr<CefBrowser> browser,
                   CefRefPtr<MessageRenderer> messageRenderer);
  ~PlatformRenderer() override;

  // Each sets its member's functions on `target`, in table order.
  static void bindDevice(CefRefPtr<PlatformRenderer> handler, CefRefPtr<CefV8Value> target);
  static void bindDisplay(CefRefPtr<PlatformRenderer> handler, CefRefPtr<CefV8Value> target);
  static void bindSystem(CefRefPtr<PlatformRenderer> handler, CefRefPtr<CefV8Value> target);
  static void bindWatchdog(CefRefPtr<PlatformRenderer> handler, CefRefPtr<CefV8Value> target);
  static void bindSettings(CefRefPtr<PlatformRenderer> handler, CefRefPtr<CefV8Value> target);
  static void bindAudio(CefRefPtr<PlatformRenderer> handler, CefRefPtr<CefV8Value> target);
  static void bindSerial(CefRefPtr<PlatformRenderer> handler, CefRefPtr<CefV8Value> target);
  // cef.stats' getDiagnostics (the renderer application binds it after the others).
  static void bindStats(CefRefPtr<PlatformRenderer> handler, CefRefPtr<CefV8Value> target);

  // CefV8Handler methods:
  // Serves the platform functions; a failed argument check sets the function's exception
  // text and does nothing else. False, with a warning, for a name it does not serve.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // The browser's replies to the promise functions, and "requestError".
  void rendererProcessMessageFromBrowser(CefRefPtr<CefProcessMessage> message);

  // The page context went away: drops context, browser and event bus, and closes the
  // page's serial ports so that the next page can open them.
  void onContextReleased();

  // The serial service's callbacks: raise "rs232:read" (port, hex data) and
  // "rs232:error" (port, error code) in the page; dropped once the page has gone.
  void onSerialData(const std::string& port, const std::string& hex);
  void onSerialError(const std::string& port, const std::string& code);

  // Browser process, TID_UI: handles the platform messages of a player or dialog page
  // sent by `browser`; false for a message that is not one of them.
  static bool browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message,
                                                CefRefPtr<CefBrowser> browser);
  // Browser process: sends "requestError" [id, error] to the renderer of `browser`.
  static void sendRequestError(CefRefPtr<CefBrowser> browser, int id, const std::string& error);

 private:
  static void bind(CefRefPtr<PlatformRenderer> handler,
                   CefRefPtr<CefV8Value> target,
                   Member member);
  // A new request whose promise becomes `retval`, sent as `name` [id, extra...].
  void sendRequest(const std::string& name,
                   const CefV8ValueList& extra,
                   CefRefPtr<CefV8Value>& retval);
  // A one-way message `name` with the page's arguments.
  static void sendOneWay(const std::string& name, const CefV8ValueList& arguments);

  // cef.device
  void getHardwareId(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getHardware(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getPlatform(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getBrandName(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getManufacturer(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getPlayerVersion(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getOSVersion(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getModel(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getSystemUptime(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void isScreensaver(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void nextSidFromQtEvents(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getGPU(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getGPUName(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getGPUDriverName(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getGPUDriverVersion(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  // cef.display
  void getScreenInfo(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getDesktopGeometry(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getMonitorScaling(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getViewportGeometry(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getWindowSettings(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void saveWindowSettings(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void applyWindowSettings(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void show(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void hide(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void screenOn(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void screenOff(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  // cef.system
  void restart(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void quit(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void reboot(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void powerOff(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void unlock(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void detach(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void update(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void install(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void uninstall(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void getPackages(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void executeAction(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void log(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  // cef.settings
  void get(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void set(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void clear(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void sync(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  // cef.watchdog
  void start(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void ping(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  // cef.audio
  void getVolume(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void setVolume(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  // cef.serial
  void listPorts(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void open(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void close(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  void write(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  // cef.stats
  void getDiagnostics(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);

  // One reply of the browser: its name, the number of values it must hold and what
  // settles its request (the context is valid and the size right).
  struct Reply {
    const char* name;
    size_t size;
    void (PlatformRenderer::*settle)(CefRefPtr<CefListValue> values);
  };
  static const Reply kReplies[];
  void settleViewport(CefRefPtr<CefListValue> values);
  void settleWindowSettings(CefRefPtr<CefListValue> values);
  void settleDiagnostics(CefRefPtr<CefListValue> values);
  void settleUpdate(CefRefPtr<CefListValue> values);
  void settleInstall(CefRefPtr<CefListValue> values);
  void settleUninstall(CefRefPtr<CefListValue> values);
  // An install or uninstall reply: settles the request, then rescans the packages and
  // raises "updateInfo".
  void settlePackageChange(const std::string& name, CefRefPtr<CefListValue> values);
  // Rescans or scans the packages (through `scan`), then raises "updateInfo".
  void raiseUpdateInfo();

  CefRefPtr<CefV8Context> context_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<MessageRenderer> message_renderer_;
  // The page's serial ports; lives as long as this object.
  std::unique_ptr<SerialPortManager> serial_;

  IMPLEMENT_REFCOUNTING(PlatformRenderer);
};
