// Well-known folders from the XDG environment variables and user-dirs.dirs; the
// executable's path from /proc/self/exe.
#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace platform {
namespace {

// An environment variable's value when it names an absolute path (the XDG rule:
// relative values are invalid and ignored).
std::filesystem::path absoluteFromEnv(const char* name) {
  const char* value = getenv(name);
  if (!value || value[0] != '/')
    return {};
  return value;
}

std::filesystem::path underHome(const char* relative) {
  std::filesystem::path home = homeFolder();
  if (home.empty())
    return {};
  return home / relative;
}

// The value of one `NAME="..."` line of user-dirs.dirs, with its backslash escapes
// undone; false when the line is not of that form.
bool parseQuoted(const std::string& text, std::string* out) {
  if (text.size() < 2 || text.front() != '"')
    return false;
  out->clear();
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      // Only blanks or a comment may follow the closing quote.
      size_t rest = text.find_first_not_of(" \t", i + 1);
      return rest == std::string::npos || text[rest] == '#';
    }
    if (c == '\\' && i + 1 < text.size())
      c = text[++i];
    out->push_back(c);
  }
  return false;
}

}  // namespace

std::filesystem::path homeFolder() {
  std::filesystem::path home = absoluteFromEnv("HOME");
  if (!home.empty())
    return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
      !result->pw_dir || result->pw_dir[0] != '/')
    return {};
  return result->pw_dir;
}

std::filesystem::path userDataFolder() {
  std::filesystem::path folder = absoluteFromEnv("XDG_DATA_HOME");
  return folder.empty() ? underHome(".local/share") : folder;
}

std::filesystem::path userConfigFolder() {
  std::filesystem::path folder = absoluteFromEnv("XDG_CONFIG_HOME");
  return folder.empty() ? underHome(".config") : folder;
}

std::filesystem::path picturesFolder() {
  std::filesystem::path home = homeFolder();
  if (home.empty())
    return {};
  std::filesystem::path found;
  std::filesystem::path config = userConfigFolder();
  std::ifstream dirs(config / "user-dirs.dirs");
  const std::string key = "XDG_PICTURES_DIR=";
  std::string line;
  // The last valid line wins, as when the file is sourced by a shell.
  while (std::getline(dirs, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
      continue;
    std::string value;
    if (!parseQuoted(line.substr(start + key.size()), &value))
      continue;
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
      found = rest.empty() ? home : home / rest;
    } else if (!value.empty() && value.front() == '/') {
      found = value;
    }
  }
  return found.empty() ? home / "Pictures" : found;
}

std::filesystem::path userRuntimeFolder() {
  std::filesystem::path folder = absoluteFromEnv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return {};
  return folder;
}

bool isOwnSocket(const std::filesystem::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == geteuid();
}

std::filesystem::path executablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return {};
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
