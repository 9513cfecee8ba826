// The platform functions' dispatch: one table of rows in the order in which names are
// compared and bound, each with its argument check, exact exception text and the member
// function that serves it.
#include "player/renderer/platform_renderer.h"

#include "common/logger.h"
#include "common/settings.h"
#include "engine/cef_json.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"
#include "player/renderer/player_settings_manager.h"
#include "player/renderer/renderer_app.h"
#include "player/services/action_manager.h"
#include "player/services/gpu_detector.h"
#include "player/services/package_manager.h"
#include "player/services/platform.h"
#include "player/services/platform_power.h"
#include "player/services/volume_adjuster.h"

namespace {

constexpr char kPlayerVersion[] = "10.7.17";
constexpr char kBrandName[] = "Velkor Signage";
// How long an update may take before its promise is rejected.
constexpr int64_t kUpdateTimeoutMs = 600000;

// An argument read as text: a string's text; any other value reads as empty text.
std::string textOf(const CefRefPtr<CefV8Value>& value) {
  return value && value->IsString() ? value->GetStringValue().ToString() : std::string();
}

// A string, or undefined when it is empty.
CefRefPtr<CefV8Value> stringOrUndefined(const std::string& text) {
  return text.empty() ? CefV8Value::CreateUndefined() : CefV8Value::CreateString(text);
}

// The process-wide GPU detector with its adapters and monitors detected anew.
GpuDetector& detectedGpu() {
  GpuDetector& detector = GpuDetector::instance();
  detector.detect();
  return detector;
}

// Sends the watchdog `command` (START or PING) to the browser on "watchdog".
void sendWatchdogCommand(const char* command) {
  CefRefPtr<CefListValue> values = CefListValue::Create();
  values->SetString(0, command);
  BrowserRendererIpcHelper::sendMessageToBrowser(messages::kWatchdog, values);
}

}  // namespace

using Member = PlatformRenderer::Member;
namespace names = script_names;

// Rows are compared in this order; within a member they are bound in this order too.
const PlatformRenderer::Function PlatformRenderer::kFunctions[] = {
    // cef.device
    {Member::kDevice, names::kGetHardwareId, kAnyCount, false, "",
     &PlatformRenderer::getHardwareId},
    {Member::kDevice, names::kGetHardware, kAnyCount, false, "", &PlatformRenderer::getHardware},
    {Member::kDevice, names::kGetPlatform, kAnyCount, false, "", &PlatformRenderer::getPlatform},
    {Member::kDevice, names::kGetVariant, kAnyCount, false, "", &PlatformRenderer::getHardwareId},
    {Member::kDevice, names::kGetBrandName, kAnyCount, false, "", &PlatformRenderer::getBrandName},
    {Member::kDevice, names::kGetManufacturer, kAnyCount, false, "",
     &PlatformRenderer::getManufacturer},
    {Member::kDevice, names::kGetPlayerVersion, kAnyCount, false, "",
     &PlatformRenderer::getPlayerVersion},
    {Member::kDevice, names::kGetOSVersion, kAnyCount, false, "", &PlatformRenderer::getOSVersion},
    {Member::kDevice, names::kGetModel, kAnyCount, false, "", &PlatformRenderer::getModel},
    {Member::kDevice, names::kGetSystemUptime, kAnyCount, false, "",
     &PlatformRenderer::getSystemUptime},
    {Member::kDevice, names::kIsScreensaver, kAnyCount, false, "",
     &PlatformRenderer::isScreensaver},
    {Member::kDevice, names::kNextSidFromQtEvents, kAnyCount, false, "",
     &PlatformRenderer::nextSidFromQtEvents},
    {Member::kDevice, names::kGetGPU, kAnyCount, false, "", &PlatformRenderer::getGPU},
    {Member::kDevice, names::kGetGPUName, kAnyCount, false, "", &PlatformRenderer::getGPUName},
    {Member::kDevice, names::kGetGPUDriverName, kAnyCount, false, "",
     &PlatformRenderer::getGPUDriverName},
    {Member::kDevice, names::kGetGPUDriverVersion, kAnyCount, false, "",
     &PlatformRenderer::getGPUDriverVersion},
    // cef.display
    {Member::kDisplay, names::kGetScreenInfo, kAnyCount, false, "",
     &PlatformRenderer::getScreenInfo},
    {Member::kDisplay, names::kGetDesktopGeometry, kAnyCount, false, "",
     &PlatformRenderer::getDesktopGeometry},
    {Member::kDisplay, names::kGetMonitorScaling, kAnyCount, false, "",
     &PlatformRenderer::getMonitorScaling},
    {Member::kDisplay, names::kGetViewportGeometry, 0, false,
     "getViewportGeometry takes no arguments", &PlatformRenderer::getViewportGeometry},
    {Member::kDisplay, names::kGetWindowSettings, 0, false, "getWindowSettings takes no arguments",
     &PlatformRenderer::getWindowSettings},
    {Member::kDisplay, names::kSaveWindowSettings, 1, false,
     "saveWindowSettings requires 1 argument(s)", &PlatformRenderer::saveWindowSettings},
    {Member::kDisplay, names::kApplyWindowSettings, 1, true,
     "applyWindowSettings requires (settings: object)", &PlatformRenderer::applyWindowSettings},
    {Member::kDisplay, names::kShow, kAnyCount, false, "", &PlatformRenderer::show},
    {Member::kDisplay, names::kHide, kAnyCount, false, "", &PlatformRenderer::hide},
    {Member::kDisplay, names::kScreenOn, kAnyCount, false, "", &PlatformRenderer::screenOn},
    {Member::kDisplay, names::kScreenOff, kAnyCount, false, "", &PlatformRenderer::screenOff},
    // cef.system
    {Member::kSystem, names::kRestart, kAnyCount, false, "", &PlatformRenderer::restart},
    {Member::kSystem, names::kQuit, kAnyCount, false, "", &PlatformRenderer::quit},
    {Member::kSystem, names::kReboot, kAnyCount, false, "", &PlatformRenderer::reboot},
    {Member::kSystem, names::kPowerOff, kAnyCount, false, "", &PlatformRenderer::powerOff},
    {Member::kSystem, names::kUnlock, kAnyCount, false, "", &PlatformRenderer::unlock},
    {Member::kSystem, names::kDetach, kAnyCount, false, "", &PlatformRenderer::detach},
    {Member::kSystem, names::kUpdate, 1, false, "update requires (path: string)",
     &PlatformRenderer::update},
    {Member::kSystem, names::kInstall, 2, false, "install requires (path: string, args: string)",
     &PlatformRenderer::install},
    {Member::kSystem, names::kUninstall, 2, false,
     "uninstall requires (packageName: string, args: string)", &PlatformRenderer::uninstall},
    {Member::kSystem, names::kGetPackages, kAnyCount, false, "", &PlatformRenderer::getPackages},
    {Member::kSystem, names::kExecuteAction, 1, true, "executeAction requires (action: object)",
     &PlatformRenderer::executeAction},
    {Member::kSystem, names::kLog, 2, false, "log requires 2 argument(s)", &PlatformRenderer::log},
    // cef.settings
    {Member::kSettings, names::kGet, 1, false, "get requires 1 argument(s)",
     &PlatformRenderer::get},
    {Member::kSettings, names::kSet, 2, false, "set requires 2 argument(s)",
     &PlatformRenderer::set},
    {Member::kSettings, names::kClear, kAnyCount, false, "", &PlatformRenderer::clear},
    {Member::kSettings, names::kSync, 1, false, "sync requires 1 argument(s)",
     &PlatformRenderer::sync},
    // cef.watchdog
    {Member::kWatchdog, names::kStart, kAnyCount, false, "", &PlatformRenderer::start},
    {Member::kWatchdog, names::kPing, kAnyCount, false, "", &PlatformRenderer::ping},
    // cef.audio
    {Member::kAudio, names::kGetVolume, kAnyCount, false, "", &PlatformRenderer::getVolume},
    {Member::kAudio, names::kSetVolume, 1, false, "setVolume requires 1 argument(s)",
     &PlatformRenderer::setVolume},
    // cef.serial
    {Member::kSerial, names::kListPorts, kAnyCount, false, "", &PlatformRenderer::listPorts},
    {Member::kSerial, names::kOpen, 6, false, "open requires 6 argument(s)",
     &PlatformRenderer::open},
    {Member::kSerial, names::kClose, 1, false, "close requires 1 argument(s)",
     &PlatformRenderer::close},
    {Member::kSerial, names::kWrite, 2, false, "write requires 2 argument(s)",
     &PlatformRenderer::write},
    // cef.stats
    {Member::kStats, names::kGetDiagnostics, 0, false, "getDiagnostics takes no arguments",
     &PlatformRenderer::getDiagnostics},
};
const size_t PlatformRenderer::kFunctionCount = std::size(PlatformRenderer::kFunctions);

PlatformRenderer::PlatformRenderer(CefRefPtr<CefV8Context> context,
                                   CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<MessageRenderer> messageRenderer)
    : context_(context),
      browser_(browser),
      message_renderer_(messageRenderer),
      serial_(std::make_unique<SerialPortManager>(
          [this](const std::string& port, const std::string& hex) { onSerialData(port, hex); },
          [this](const std::string& port, const std::string& code) {
            onSerialError(port, code);
          })) {
  // The renderer's platform services: the process-wide GPU detector, which probes the
  // adapters once when it is first built.
  GpuDetector::instance();
}

PlatformRenderer::~PlatformRenderer() {
  serial_.reset();
}

void PlatformRenderer::bind(CefRefPtr<PlatformRenderer> handler,
                            CefRefPtr<CefV8Value> target,
                            Member member) {
  for (const Function& function : kFunctions) {
    if (function.member == member)
      target->SetValue(function.name, CefV8Value::CreateFunction(function.name, handler),
                       V8_PROPERTY_ATTRIBUTE_NONE);
  }
}

void PlatformRenderer::bindDevice(CefRefPtr<PlatformRenderer> handler,
                                  CefRefPtr<CefV8Value> target) {
  bind(handler, target, Member::kDevice);
}

void PlatformRenderer::bindDisplay(CefRefPtr<PlatformRenderer> handler,
                                   CefRefPtr<CefV8Value> target) {
  bind(handler, target, Member::kDisplay);
}

void PlatformRenderer::bindSystem(CefRefPtr<PlatformRenderer> handler,
                                  CefRefPtr<CefV8Value> target) {
  bind(handler, target, Member::kSystem);
}

void PlatformRenderer::bindWatchdog(CefRefPtr<PlatformRenderer> handler,
                                    CefRefPtr<CefV8Value> target) {
  bind(handler, target, Member::kWatchdog);
}

void PlatformRenderer::bindSettings(CefRefPtr<PlatformRenderer> handler,
                                    CefRefPtr<CefV8Value> target) {
  bind(handler, target, Member::kSettings);
}

void PlatformRenderer::bindAudio(CefRefPtr<PlatformRenderer> handler,
                                 CefRefPtr<CefV8Value> target) {
  bind(handler, target, Member::kAudio);
}

void PlatformRenderer::bindSerial(CefRefPtr<PlatformRenderer> handler,
                                  CefRefPtr<CefV8Value> target) {
  bind(handler, target, Member::kSerial);
}

void PlatformRenderer::bindStats(CefRefPtr<PlatformRenderer> handler,
                                 CefRefPtr<CefV8Value> target) {
  bind(handler, target, Member::kStats);
}

bool PlatformRenderer::Execute(const CefString& name,
                               CefRefPtr<CefV8Value> object,
                               const CefV8ValueList& arguments,
                               CefRefPtr<CefV8Value>& retval,
                               CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  for (const Function& function : kFunctions) {
    if (name != function.name)
      continue;
    const bool countWrong = function.count != kAnyCount && arguments.size() != function.count;
    if (countWrong || (function.object && !arguments[0]->IsObject())) {
      exception = function.exception;
      return true;
    }
    retval = CefV8Value::CreateUndefined();
    (this->*function.serve)(arguments, retval);
    return true;
  }
  LOG(WARNING) << "[PlatformRenderer] Unsupported platform function: " << name;
  return false;
}

void PlatformRenderer::sendRequest(const std::string& name,
                                   const CefV8ValueList& extra,
                                   CefRefPtr<CefV8Value>& retval) {
  uint64_t id = 0;
  retval = BrowserRendererIpcHelper::createRequest(id);
  CefV8ValueList values;
  values.push_back(CefV8Value::CreateInt(static_cast<int32_t>(id)));
  values.insert(values.end(), extra.begin(), extra.end());
  BrowserRendererIpcHelper::sendMessageToBrowser(name, values);
}

void PlatformRenderer::sendOneWay(const std::string& name, const CefV8ValueList& arguments) {
  BrowserRendererIpcHelper::sendMessageToBrowser(name, arguments);
}

// cef.device

void PlatformRenderer::getHardwareId(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateString(Platform::getHardwareId());
}

void PlatformRenderer::getHardware(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = stringOrUndefined(Platform::getHardware());
}

void PlatformRenderer::getPlatform(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateString(Platform::getPlatform());
}

void PlatformRenderer::getBrandName(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateString(kBrandName);
}

void PlatformRenderer::getManufacturer(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = stringOrUndefined(Platform::getManufacturer());
}

void PlatformRenderer::getPlayerVersion(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateString(kPlayerVersion);
}

void PlatformRenderer::getOSVersion(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateString(Platform::getOSVersion());
}

void PlatformRenderer::getModel(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = stringOrUndefined(Platform::getModel());
}

void PlatformRenderer::getSystemUptime(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateUInt(static_cast<uint32_t>(Platform::getSystemUptime()));
}

void PlatformRenderer::isScreensaver(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateBool(RendererApp::screensaverFlag());
}

void PlatformRenderer::nextSidFromQtEvents(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateInt(Platform::nextSidFromQtEvents());
}

void PlatformRenderer::getGPU(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = stringOrUndefined(detectedGpu().getGpuIds());
}

void PlatformRenderer::getGPUName(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = stringOrUndefined(detectedGpu().getCardNames());
}

void PlatformRenderer::getGPUDriverName(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = stringOrUndefined(detectedGpu().getDriverNames());
}

void PlatformRenderer::getGPUDriverVersion(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = stringOrUndefined(detectedGpu().getDriverVersions());
}

// cef.display

void PlatformRenderer::getScreenInfo(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  const auto resolutions = detectedGpu().getResolutions();
  retval = CefV8Value::CreateArray(static_cast<int>(resolutions.size()));
  int index = 0;
  for (const auto& [width, height] : resolutions)
    retval->SetValue(
        index++, CefV8Value::CreateString(std::to_string(width) + "x" + std::to_string(height)));
}

void PlatformRenderer::getDesktopGeometry(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  const DesktopGeometry desktop = Platform::getDesktopGeometry();
  retval = CefV8Value::CreateObject(nullptr, nullptr);
  retval->SetValue("x", CefV8Value::CreateInt(desktop.x), V8_PROPERTY_ATTRIBUTE_NONE);
  retval->SetValue("y", CefV8Value::CreateInt(desktop.y), V8_PROPERTY_ATTRIBUTE_NONE);
  retval->SetValue("width", CefV8Value::CreateInt(desktop.width), V8_PROPERTY_ATTRIBUTE_NONE);
  retval->SetValue("height", CefV8Value::CreateInt(desktop.height), V8_PROPERTY_ATTRIBUTE_NONE);
}

void PlatformRenderer::getMonitorScaling(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  const std::vector<int32_t> scalings = GpuDetector::instance().getMonitorScalings();
  retval = CefV8Value::CreateArray(static_cast<int>(scalings.size()));
  int index = 0;
  for (int32_t scaling : scalings)
    retval->SetValue(index++, CefV8Value::CreateInt(scaling));
}

void PlatformRenderer::getViewportGeometry(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  sendRequest(messages::kGetViewportInfo, {}, retval);
}

void PlatformRenderer::getWindowSettings(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  sendRequest(messages::kGetWindowSettings, {}, retval);
}

void PlatformRenderer::saveWindowSettings(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>&) {
  sendOneWay(messages::kSaveWindowSettings, arguments);
}

void PlatformRenderer::applyWindowSettings(const CefV8ValueList& arguments,
                                           CefRefPtr<CefV8Value>&) {
  sendOneWay(messages::kApplyWindowSettings, arguments);
}

void PlatformRenderer::show(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  sendOneWay(messages::kShow, {});
}

void PlatformRenderer::hide(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  sendOneWay(messages::kHide, {});
}

void PlatformRenderer::screenOn(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  Platform::screenOn();
}

void PlatformRenderer::screenOff(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  Platform::screenOff();
}

// cef.system

void PlatformRenderer::restart(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  sendOneWay(messages::kRestart, {});
}

void PlatformRenderer::quit(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  sendOneWay(messages::kQuit, {});
}

void PlatformRenderer::reboot(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  sendOneWay(messages::kReboot, {});
}

void PlatformRenderer::powerOff(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  sendOneWay(messages::kPowerOff, {});
}

void PlatformRenderer::unlock(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  sendOneWay(messages::kUnlock, {});
}

void PlatformRenderer::detach(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  if (message_renderer_)
    message_renderer_->dispatchEvent(names::kDetach, {});
}

void PlatformRenderer::update(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval) {
  uint64_t id = 0;
  retval = BrowserRendererIpcHelper::createRequest(id);
  if (!CefPostDelayedTask(
          TID_RENDERER,
          [id] { BrowserRendererIpcHelper::rejectRequest(id, RequestError::kUpdateTimeout); },
          kUpdateTimeoutMs))
    LOG(ERROR) << "[PlatformRenderer] failed to post update-timeout to renderer thread";
  CefRefPtr<CefListValue> values = CefListValue::Create();
  values->SetInt(0, static_cast<int>(id));
  values->SetString(1, textOf(arguments[0]));
  BrowserRendererIpcHelper::sendMessageToBrowser(messages::kUpdate, values);
}

void PlatformRenderer::install(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval) {
  sendRequest(messages::kInstall, arguments, retval);
}

void PlatformRenderer::uninstall(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval) {
  uint64_t id = 0;
  retval = BrowserRendererIpcHelper::createRequest(id);
  const std::string name = textOf(arguments[0]);
  const std::string command = PackageManager::getInstance().uninstallString(name);
  if (command.empty()) {
    LOG(ERROR) << "[PlatformRenderer] uninstall: no uninstall path found for package " << name;
    BrowserRendererIpcHelper::rejectRequest(id, RequestError::kUninstallNoPath);
    return;
  }
  LOG(INFO) << "[PlatformRenderer] uninstall: resolved " << name << " to " << command;
  BrowserRendererIpcHelper::sendMessageToBrowser(
      messages::kUninstall, CefV8ValueList{CefV8Value::CreateInt(static_cast<int32_t>(id)),
                                           CefV8Value::CreateString(command), arguments[1]});
}

void PlatformRenderer::getPackages(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateObject(nullptr, nullptr);
  for (const auto& [pattern, info] : PackageManager::getInstance().packages()) {
    CefRefPtr<CefV8Value> entry = CefV8Value::CreateObject(nullptr, nullptr);
    entry->SetValue("status", CefV8Value::CreateInt(info.installed ? 1 : 0),
                    V8_PROPERTY_ATTRIBUTE_NONE);
    if (info.installed && !info.name.empty())
      entry->SetValue("name", CefV8Value::CreateString(info.name), V8_PROPERTY_ATTRIBUTE_NONE);
    if (info.installed && !info.version.empty())
      entry->SetValue("version", CefV8Value::CreateString(info.version),
                      V8_PROPERTY_ATTRIBUTE_NONE);
    retval->SetValue(pattern, entry, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  LOG(INFO) << "[PlatformRenderer] getPackages returning: "
            << CefWriteJSON(BrowserRendererIpcHelper::toCefValue(retval), JSON_WRITER_DEFAULT);
}

void PlatformRenderer::executeAction(const CefV8ValueList& arguments,
                                     CefRefPtr<CefV8Value>& retval) {
  uint64_t id = 0;
  retval = BrowserRendererIpcHelper::createRequest(id);
  ActionManager::execAction(arguments[0], id, CefV8Context::GetCurrentContext());
}

void PlatformRenderer::raiseUpdateInfo() {
  if (message_renderer_)
    message_renderer_->dispatchEvent(names::kUpdateInfo, {});
}

void PlatformRenderer::log(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>&) {
  const std::string level = textOf(arguments[0]);
  const LogLevel severity = level == "error"     ? LogLevel::ERROR
                            : level == "warning" ? LogLevel::WARNING
                                                 : LogLevel::INFO;
  LogRecord(severity) << "bundle.js log:" << textOf(arguments[1]);
}

// cef.settings

void PlatformRenderer::get(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateString(Settings::getString(textOf(arguments[0])));
}

void PlatformRenderer::set(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>&) {
  Settings::setString(textOf(arguments[0]), textOf(arguments[1]));
}

void PlatformRenderer::clear(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  Settings::clearSettings();
}

void PlatformRenderer::sync(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>&) {
  PlayerSettingsManager::getInstance().sync(textOf(arguments[0]));
  // Without a held settings dictionary (no text has parsed yet) there is no package list.
  CefRefPtr<CefDictionaryValue> settings = PlayerSettingsManager::getInstance().getSettings();
  if (!settings || settings->GetType("packages") != VTYPE_LIST)
    return;
  PackageManager::getInstance().scan(settings->GetList("packages"));
  raiseUpdateInfo();
}

// cef.watchdog: the monitor's commands ride on "watchdog".

void PlatformRenderer::start(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  sendWatchdogCommand(names::kWatchdogStart);
}

void PlatformRenderer::ping(const CefV8ValueList&, CefRefPtr<CefV8Value>&) {
  sendWatchdogCommand(names::kWatchdogPing);
}

// cef.audio

void PlatformRenderer::getVolume(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateUInt(VolumeAdjuster::instance().getVolume());
}

void PlatformRenderer::setVolume(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>&) {
  VolumeAdjuster::instance().setVolume(arguments[0]->GetUIntValue());
}

// cef.serial

void PlatformRenderer::listPorts(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  const std::vector<std::string> ports = serial_->list();
  if (ports.empty()) {
    retval = CefV8Value::CreateNull();
    return;
  }
  retval = CefV8Value::CreateArray(static_cast<int>(ports.size()));
  int index = 0;
  for (const std::string& port : ports)
    retval->SetValue(index++, CefV8Value::CreateString(port));
}

void PlatformRenderer::open(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateBool(serial_->open(textOf(arguments[0]), arguments[1]->GetUIntValue(),
                                                textOf(arguments[2]), textOf(arguments[3]),
                                                textOf(arguments[4]), textOf(arguments[5])));
}

void PlatformRenderer::close(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval) {
  retval = CefV8Value::CreateBool(serial_->close(textOf(arguments[0])));
}

void PlatformRenderer::write(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>&) {
  serial_->writeSerialPort(textOf(arguments[0]), textOf(arguments[1]));
}

void PlatformRenderer::onSerialData(const std::string& port, const std::string& hex) {
  if (!message_renderer_)
    return;
  message_renderer_->dispatchEvent(names::kRs232Read,
                                   {CefV8Value::CreateString(port), CefV8Value::CreateString(hex)});
}

void PlatformRenderer::onSerialError(const std::string& port, const std::string& code) {
  if (!message_renderer_)
    return;
  message_renderer_->dispatchEvent(
      names::kRs232Error, {CefV8Value::CreateString(port), CefV8Value::CreateString(code)});
}

// cef.stats

void PlatformRenderer::getDiagnostics(const CefV8ValueList&, CefRefPtr<CefV8Value>& retval) {
  sendRequest(messages::kDiagnostics, {}, retval);
}

void PlatformRenderer::onContextReleased() {
  LOG(INFO) << "[PlatformRenderer] onContextReleased";
  context_ = nullptr;
  browser_ = nullptr;
  message_renderer_ = nullptr;
  serial_->closeAll();
}
