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
// [download item dictionary, download id, progress callback id, completion callback id,
// context tag]
inline constexpr char kStartDownload[] = "startDownload";
inline constexpr char kAbortDownload[] = "abortDownload";  // [download id]

// Both ways: the request [request id]; its reply [request id, list of time and text
// pairs of the log history].
inline constexpr char kDiagnostics[] = "diagnostics";

// Browser process to web process.
inline constexpr char kClick[] = "click";  // [x, y] as integers
// [download id, result JSON text, context tag]
inline constexpr char kDownloadProgress[] = "downloadProgress";
inline constexpr char kDownloadComplete[] = "downloadComplete";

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

// cef.events
inline constexpr char kOn[] = "on";
inline constexpr char kOff[] = "off";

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
