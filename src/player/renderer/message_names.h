// Names that the player's browser process and its web processes share: process
// messages between them and the names of the page functions the web process makes.
// Both sides include this header; no name is spelled twice.
#pragma once

namespace messages {

// Web process to browser process.
inline constexpr char kPaintProbe[] = "paintProbe";                  // [bool visible]
inline constexpr char kPaintAlive[] = "paintAlive";                  // no arguments
inline constexpr char kWindow[] = "window";                          // [window settings dictionary]
inline constexpr char kStartScreenCapture[] = "startScreenCapture";  // the page's arguments
inline constexpr char kStopScreenCapture[] = "stopScreenCapture";    // the page's arguments
inline constexpr char kTouch[] = "touch";                            // [x, y, long]
inline constexpr char kSwipe[] = "swipe";                            // [x1, y1, x2, y2]
inline constexpr char kText[] = "text";                              // [text]
inline constexpr char kWatchdog[] = "watchdog";                      // [command text]
inline constexpr char kUnlock[] = "unlock";                          // no arguments
// Platform messages of the page (both halves of PlatformRenderer). The requests carry
// their id as argument 0; the rectangle replies are [id, x, y, width, height].
inline constexpr char kCrash[] = "crash";
inline constexpr char kCrashGpu[] = "crashGpu";
inline constexpr char kHangGpu[] = "hangGpu";
// Requests [id, ...] whose replies are [id, success].
inline constexpr char kUpdate[] = "update";
inline constexpr char kInstall[] = "install";
inline constexpr char kUninstall[] = "uninstall";
inline constexpr char kPowerOff[] = "powerOff";
inline constexpr char kReboot[] = "reboot";
inline constexpr char kQuit[] = "quit";
inline constexpr char kRestart[] = "restart";
inline constexpr char kHide[] = "hide";
inline constexpr char kShow[] = "show";
inline constexpr char kGetWindowSettings[] = "getWindowSettings";      // [id]
inline constexpr char kGetViewportInfo[] = "getViewportInfo";          // [id]
inline constexpr char kSaveWindowSettings[] = "saveWindowSettings";    // [settings]
inline constexpr char kApplyWindowSettings[] = "applyWindowSettings";  // [settings]
// [download item dictionary, download id, progress callback id, completion callback id,
// context tag]
inline constexpr char kStartDownload[] = "startDownload";
inline constexpr char kAbortDownload[] = "abortDownload";  // [download id]
// Speech: [text, options, request id, context tag], [millis, request id, context tag],
// no arguments, and [the page's value] for the three setters.
inline constexpr char kTtsSpeak[] = "ttsSpeak";
inline constexpr char kTtsSilence[] = "ttsSilence";
inline constexpr char kTtsStop[] = "ttsStop";
inline constexpr char kTtsFlush[] = "ttsFlush";
inline constexpr char kTtsSetLanguage[] = "ttsSetLanguage";
inline constexpr char kTtsSetRate[] = "ttsSetRate";
inline constexpr char kTtsSetPitch[] = "ttsSetPitch";

// Both ways: the request [request id]; its reply [request id, list of time and text
// pairs of the log history].
inline constexpr char kDiagnostics[] = "diagnostics";

// Browser process to web process.
inline constexpr char kClick[] = "click";  // [x, y] as integers
// [id, error text]: rejects the request of any feature.
inline constexpr char kRequestError[] = "requestError";
// [download id, result JSON text, context tag]
inline constexpr char kDownloadProgress[] = "downloadProgress";
inline constexpr char kDownloadComplete[] = "downloadComplete";
// Speech reports: [request id, interrupted, context tag], [request id, error, context tag]
inline constexpr char kTtsFinished[] = "ttsFinished";
inline constexpr char kTtsError[] = "ttsError";

}  // namespace messages

namespace script_names {

// Window functions of the paint probe (deleted by the probe script at once).
inline constexpr char kPaintStamp[] = "__paintStamp__";
inline constexpr char kPaintProbe[] = "__paintProbe__";

// The cef object and its sub-objects, in the order in which they are set.
inline constexpr char kCef[] = "cef";
inline constexpr char kDevice[] = "device";
inline constexpr char kDisplay[] = "display";
inline constexpr char kSystem[] = "system";
inline constexpr char kWatchdog[] = "watchdog";
inline constexpr char kFs[] = "fs";
inline constexpr char kSettings[] = "settings";
inline constexpr char kStats[] = "stats";
inline constexpr char kTts[] = "tts";
inline constexpr char kSerial[] = "serial";
inline constexpr char kAudio[] = "audio";
inline constexpr char kInput[] = "input";
inline constexpr char kCapture[] = "capture";
inline constexpr char kNet[] = "net";
inline constexpr char kEvents[] = "events";
inline constexpr char kNativeFrame[] = "nativeFrame";

// cef.net downloads
inline constexpr char kDownload[] = "download";
inline constexpr char kAbortDownload[] = "abortDownload";

// cef.tts (with kStop)
inline constexpr char kSpeak[] = "speak";
inline constexpr char kSilence[] = "silence";
inline constexpr char kFlush[] = "flush";
inline constexpr char kSetLanguage[] = "setLanguage";
inline constexpr char kSetRate[] = "setRate";
inline constexpr char kSetPitch[] = "setPitch";

// cef.events
inline constexpr char kOn[] = "on";
inline constexpr char kOff[] = "off";

// cef.device
inline constexpr char kGetHardwareId[] = "getHardwareId";
inline constexpr char kGetHardware[] = "getHardware";
inline constexpr char kGetPlatform[] = "getPlatform";
inline constexpr char kGetVariant[] = "getVariant";
inline constexpr char kGetBrandName[] = "getBrandName";
inline constexpr char kGetManufacturer[] = "getManufacturer";
inline constexpr char kGetPlayerVersion[] = "getPlayerVersion";
inline constexpr char kGetOSVersion[] = "getOSVersion";
inline constexpr char kGetModel[] = "getModel";
inline constexpr char kGetSystemUptime[] = "getSystemUptime";
inline constexpr char kIsScreensaver[] = "isScreensaver";
inline constexpr char kNextSidFromQtEvents[] = "nextSidFromQtEvents";
inline constexpr char kGetGPU[] = "getGPU";
inline constexpr char kGetGPUName[] = "getGPUName";
inline constexpr char kGetGPUDriverName[] = "getGPUDriverName";
inline constexpr char kGetGPUDriverVersion[] = "getGPUDriverVersion";

// cef.display
inline constexpr char kGetScreenInfo[] = "getScreenInfo";
inline constexpr char kGetDesktopGeometry[] = "getDesktopGeometry";
inline constexpr char kGetMonitorScaling[] = "getMonitorScaling";
inline constexpr char kGetViewportGeometry[] = "getViewportGeometry";
inline constexpr char kGetWindowSettings[] = "getWindowSettings";
inline constexpr char kSaveWindowSettings[] = "saveWindowSettings";
inline constexpr char kApplyWindowSettings[] = "applyWindowSettings";
inline constexpr char kShow[] = "show";
inline constexpr char kHide[] = "hide";
inline constexpr char kScreenOn[] = "screenOn";
inline constexpr char kScreenOff[] = "screenOff";

// cef.system
inline constexpr char kRestart[] = "restart";
inline constexpr char kQuit[] = "quit";
inline constexpr char kReboot[] = "reboot";
inline constexpr char kPowerOff[] = "powerOff";
inline constexpr char kUnlock[] = "unlock";
inline constexpr char kDetach[] = "detach";  // also the page event it raises
inline constexpr char kLog[] = "log";
inline constexpr char kUpdate[] = "update";
inline constexpr char kInstall[] = "install";
inline constexpr char kUninstall[] = "uninstall";
inline constexpr char kGetPackages[] = "getPackages";
inline constexpr char kExecuteAction[] = "executeAction";
// The page event after a package scan.
inline constexpr char kUpdateInfo[] = "updateInfo";

// cef.audio
inline constexpr char kGetVolume[] = "getVolume";
inline constexpr char kSetVolume[] = "setVolume";

// cef.serial, and the page events of its ports
inline constexpr char kListPorts[] = "listPorts";
inline constexpr char kOpen[] = "open";
inline constexpr char kClose[] = "close";
inline constexpr char kWrite[] = "write";
inline constexpr char kRs232Read[] = "rs232:read";
inline constexpr char kRs232Error[] = "rs232:error";

// cef.stats
inline constexpr char kGetDiagnostics[] = "getDiagnostics";

// cef.settings
inline constexpr char kGet[] = "get";
inline constexpr char kSet[] = "set";
inline constexpr char kClear[] = "clear";
inline constexpr char kSync[] = "sync";

// cef.watchdog
inline constexpr char kPing[] = "ping";
inline constexpr char kWatchdogStart[] = "START";  // commands of the "watchdog" message
inline constexpr char kWatchdogPing[] = "PING";

// cef.capture, cef.input and cef.watchdog
inline constexpr char kStart[] = "start";
inline constexpr char kStop[] = "stop";
inline constexpr char kTouch[] = "touch";
inline constexpr char kSwipe[] = "swipe";
inline constexpr char kText[] = "text";

}  // namespace script_names
