// Autostart entries through GLib's key-file reader and writer, which apply the
// desktop-entry escapes of string values; the Exec quoting is done here.
#include "platform/autostart_entry.h"

#include <glib.h>

#include <memory>
#include <system_error>

#include "platform/known_folders.h"

namespace platform {

namespace {

constexpr char kGroup[] = "Desktop Entry";

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct CharsDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using CharsPtr = std::unique_ptr<gchar, CharsDeleter>;

}  // namespace

AutostartEntry::AutostartEntry(const std::string& name) : name_(name) {}

std::filesystem::path AutostartEntry::folder() {
  std::filesystem::path config = userConfigFolder();
  if (config.empty())
    return {};
  return config / "autostart";
}

std::filesystem::path AutostartEntry::path() const {
  std::filesystem::path dir = folder();
  if (dir.empty())
    return {};
  return dir / (name_ + ".desktop");
}

AutostartEntry::Status AutostartEntry::read(std::string& exec,
                                            bool& enabled,
                                            std::string& error) const {
  exec.clear();
  enabled = false;
  std::filesystem::path file = path();
  if (file.empty()) {
    error = "no configuration folder";
    return Status::kFailed;
  }
  std::error_code ec;
  if (!std::filesystem::exists(file, ec))
    return ec ? (error = ec.message(), Status::kFailed) : Status::kMissing;
  KeyFilePtr keys(g_key_file_new());
  GError* raw = nullptr;
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &raw)) {
    ErrorPtr failure(raw);
    error = failure->message;
    // Present but not a readable entry: reported as found, not enabled, with no command.
    return Status::kOk;
  }
  CharsPtr type(g_key_file_get_string(keys.get(), kGroup, "Type", nullptr));
  CharsPtr command(g_key_file_get_string(keys.get(), kGroup, "Exec", nullptr));
  if (command)
    exec = command.get();
  bool hidden = g_key_file_get_boolean(keys.get(), kGroup, "Hidden", nullptr);
  bool switchedOff =
      g_key_file_has_key(keys.get(), kGroup, "X-GNOME-Autostart-enabled", nullptr) &&
      !g_key_file_get_boolean(keys.get(), kGroup, "X-GNOME-Autostart-enabled", nullptr);
  enabled = type && g_strcmp0(type.get(), "Application") == 0 && command && !hidden && !switchedOff;
  return Status::kOk;
}

AutostartEntry::Status AutostartEntry::write(const std::string& exec, std::string& error) const {
  std::filesystem::path file = path();
  if (file.empty()) {
    error = "no configuration folder";
    return Status::kFailed;
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    error = ec.message();
    return Status::kFailed;
  }
  KeyFilePtr keys(g_key_file_new());
  g_key_file_set_string(keys.get(), kGroup, "Type", "Application");
  g_key_file_set_string(keys.get(), kGroup, "Name", name_.c_str());
  g_key_file_set_string(keys.get(), kGroup, "Exec", exec.c_str());
  g_key_file_set_boolean(keys.get(), kGroup, "Terminal", FALSE);
  gsize length = 0;
  CharsPtr text(g_key_file_to_data(keys.get(), &length, nullptr));
  GError* raw = nullptr;
  if (!g_file_set_contents(file.c_str(), text.get(), static_cast<gssize>(length), &raw)) {
    ErrorPtr failure(raw);
    error = failure->message;
    return Status::kFailed;
  }
  return Status::kOk;
}

AutostartEntry::Status AutostartEntry::remove(std::string& error) const {
  std::filesystem::path file = path();
  if (file.empty()) {
    error = "no configuration folder";
    return Status::kFailed;
  }
  std::error_code ec;
  if (std::filesystem::remove(file, ec))
    return Status::kOk;
  if (ec) {
    error = ec.message();
    return Status::kFailed;
  }
  return Status::kMissing;
}

std::string AutostartEntry::quoteExecArgument(const std::string& argument) {
  // Reserved characters of an Exec word.
  constexpr char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
  std::string word;
  bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  if (quote)
    word.push_back('"');
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
      word.push_back('\\');
    word.push_back(c);
    if (c == '%')
      word.push_back('%');
  }
  if (quote)
    word.push_back('"');
  return word;
}

}  // namespace platform
