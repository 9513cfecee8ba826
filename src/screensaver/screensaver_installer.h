// Installing the screensaver for the current user: the values of the "Control
// Panel\Desktop" key of the settings store (the program, active, 30 s time-out), the X
// server's time-out now, and the idle watcher that starts the program when the X
// screensaver turns on, at every log-on (XDG autostart) and right away.
#pragma once

#include <filesystem>
#include <string>

class ScreenSaverInstaller {
 public:
  // The store key and its values.
  static constexpr char16_t kDesktopKey[] = u"Control Panel\\Desktop";
  static constexpr char16_t kProgramValue[] = u"SCRNSAVE.EXE";
  static constexpr char16_t kActiveValue[] = u"ScreenSaveActive";
  static constexpr char16_t kTimeoutValue[] = u"ScreenSaveTimeOut";
  static constexpr int kTimeoutSeconds = 30;
  // The watcher program beside the screensaver, and its autostart entry's file name.
  static constexpr char kWatcherFileName[] = "Velkor Signage Screensaver Watcher";
  static constexpr char kAutostartFileName[] = "velkor-signage-screensaver.desktop";

  // "/i": writes everything above; each failure is logged, none stops the others except
  // the key that cannot be opened.
  static void install();

  // The running program's own full path.
  static std::filesystem::path ownExecutablePath();
  // The autostart entry's path: $XDG_CONFIG_HOME (else ~/.config) / autostart / name.
  static std::filesystem::path autostartPath();
  // A string value of the desktop key, "" when absent or unreadable.
  static std::string readDesktopValue(std::u16string_view name);
};
