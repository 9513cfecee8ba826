// The "active" switch of the screensaver is the watcher's autostart entry plus a running
// watcher; the time-out is the X server's. Both are also kept in the store, where the
// watcher reads them.
#include "screensaver/screensaver_installer.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/encoding.h"
#include "common/logger.h"
#include "platform/detached_process.h"
#include "platform/registry_key.h"
#include "platform/x_screensaver.h"

namespace {

int32_t setString(platform::RegistryKey& key, std::u16string_view name, const std::string& text) {
  std::u16string wide = Encoding::fromUtf8(text);
  wide.push_back(u'\0');
  return key.setValue(name, platform::kRegSz, wide.data(),
                      static_cast<uint32_t>(wide.size() * sizeof(char16_t)));
}

// One argument of a desktop entry's Exec line: quoted, with the reserved characters
// escaped (the key file's own escaping comes on top when it is saved).
std::string execArgument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    if (c == '%')
      quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// Writes the watcher's autostart entry; 0 or the errno.
int writeAutostartEntry(const std::filesystem::path& watcher) {
  const std::filesystem::path path = ScreenSaverInstaller::autostartPath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return ec.value();
  g_autoptr(GKeyFile) entry = g_key_file_new();
  g_key_file_set_string(entry, "Desktop Entry", "Type", "Application");
  g_key_file_set_string(entry, "Desktop Entry", "Name", "Velkor Signage Screensaver");
  g_key_file_set_string(entry, "Desktop Entry", "Exec", execArgument(watcher.string()).c_str());
  g_key_file_set_boolean(entry, "Desktop Entry", "NoDisplay", TRUE);
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_save_to_file(entry, path.c_str(), &error))
    return error->domain == G_FILE_ERROR ? EIO : EINVAL;
  return 0;
}

}  // namespace

std::filesystem::path ScreenSaverInstaller::ownExecutablePath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path ScreenSaverInstaller::autostartPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (config && *config) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : "") / ".config";
  }
  return base / "autostart" / kAutostartFileName;
}

std::string ScreenSaverInstaller::readDesktopValue(std::u16string_view name) {
  platform::RegistryKey key;
  if (key.open(kDesktopKey) != platform::kErrorSuccess)
    return "";
  std::u16string buffer(1024, u'\0');
  uint32_t size = static_cast<uint32_t>(buffer.size() * sizeof(char16_t));
  if (key.getValue(name, platform::regTypeBit(platform::kRegSz), nullptr, buffer.data(), &size) !=
      platform::kErrorSuccess)
    return "";
  buffer.resize(size / sizeof(char16_t));
  while (!buffer.empty() && buffer.back() == u'\0')
    buffer.pop_back();
  return Encoding::toUtf8(buffer);
}

void ScreenSaverInstaller::install() {
  LOG(INFO) << "[ScreenSaver] setup mode";
  LOG(INFO) << "[ScreenSaver] setup registry keys";
  platform::RegistryKey key;
  if (key.create(kDesktopKey) != platform::kErrorSuccess) {
    LOG(INFO) << "[ScreenSaver] Failed to open registry key";
    return;
  }
  // Linux paths have no short form: the path is stored as it is.
  const std::filesystem::path self = ownExecutablePath();
  LOG(INFO) << "[ScreenSaver] setting screen saver to " << self.string();
  setString(key, kProgramValue, self.string());

  LOG(INFO) << "[ScreenSaver] calling SystemParametersInfo";
  int activeError = setString(key, kActiveValue, "1");
  const std::filesystem::path watcher = self.parent_path() / kWatcherFileName;
  if (activeError == 0)
    activeError = writeAutostartEntry(watcher);
  if (activeError == 0) {
    // For this session; the entry starts it at the next log-on. A watcher that already
    // runs keeps its lock and the new one ends at once.
    int error = 0;
    if (platform::spawnDetached({watcher.string()}, error) == 0)
      activeError = error;
  }
  if (activeError != 0)
    LOG(INFO) << "[ScreenSaver] SPI_SETSCREENSAVEACTIVE failed " << activeError;

  int timeoutError = setString(key, kTimeoutValue, std::to_string(kTimeoutSeconds));
  if (timeoutError == 0)
    timeoutError = platform::setScreenSaverTimeout(kTimeoutSeconds);
  if (timeoutError != 0)
    LOG(INFO) << "[ScreenSaver] SPI_SETSCREENSAVETIMEOUT failed " << timeoutError;
  key.close();
  LOG(INFO) << "[ScreenSaver] done";
}
