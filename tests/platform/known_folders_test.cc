#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for one scope and puts the old value back.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name))
      old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KnownFoldersTest, DataAndConfigFoldersFollowTheEnvironment) {
  EnvScope home("HOME", "/home/kiosk");
  struct Case {
    const char* value;  // nullptr: unset
    fs::path data;
    fs::path config;
  } cases[] = {
      {"/var/lib/signage", "/var/lib/signage", "/var/lib/signage"},
      {nullptr, "/home/kiosk/.local/share", "/home/kiosk/.config"},
      {"", "/home/kiosk/.local/share", "/home/kiosk/.config"},
      {"relative/dir", "/home/kiosk/.local/share", "/home/kiosk/.config"},
  };
  for (const auto& c : cases) {
    EnvScope data("XDG_DATA_HOME", c.value);
    EnvScope config("XDG_CONFIG_HOME", c.value);
    EXPECT_EQ(platform::userDataFolder(), c.data) << (c.value ? c.value : "unset");
    EXPECT_EQ(platform::userConfigFolder(), c.config) << (c.value ? c.value : "unset");
  }
}

TEST(KnownFoldersTest, HomeFallsBackToThePasswordDatabase) {
  EnvScope home("HOME", "not/absolute");
  fs::path found = platform::homeFolder();
  EXPECT_FALSE(found.empty());
  EXPECT_TRUE(found.is_absolute());
  EXPECT_NE(found, "not/absolute");
}

TEST(KnownFoldersTest, PicturesFolderFromUserDirsFile) {
  const fs::path config = getenv("XDG_CONFIG_HOME");
  const fs::path home = getenv("HOME");
  struct Case {
    const char* file;  // nullptr: no file
    fs::path expected;
  } cases[] = {
      {nullptr, home / "Pictures"},
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home / "Bilder"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR=\"/srv/pics\"  # x\n",
       "/srv/pics"},
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", home},
      {"XDG_PICTURES_DIR=\"$HOME\"\n", home},
      {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", home / "My \"Pics\""},
      {"XDG_PICTURES_DIR=\"$HOME/One\"\nXDG_PICTURES_DIR=\"$HOME/Two\"\n", home / "Two"},
      {"XDG_PICTURES_DIR=\"$HOME/One\"\nXDG_PICTURES_DIR=\"relative\"\n", home / "One"},
      {"XDG_PICTURES_DIR=\"relative/pics\"\n", home / "Pictures"},
      {"XDG_PICTURES_DIR=\"$HOMEX/pics\"\n", home / "Pictures"},
      {"XDG_PICTURES_DIR=$HOME/unquoted\n", home / "Pictures"},
      {"XDG_PICTURES_DIR=\"$HOME/unterminated\n", home / "Pictures"},
      {"#XDG_PICTURES_DIR=\"/srv/commented\"\n", home / "Pictures"},
  };
  for (const auto& c : cases) {
    fs::remove(config / "user-dirs.dirs");
    if (c.file) {
      std::ofstream f(config / "user-dirs.dirs");
      f << c.file;
    }
    EXPECT_EQ(platform::picturesFolder(), c.expected) << (c.file ? c.file : "no file");
  }
  fs::remove(config / "user-dirs.dirs");
}

TEST(KnownFoldersTest, ExecutablePathIsTheRunningProgram) {
  fs::path exe = platform::executablePath();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), "platform_known_folders_test");
  EXPECT_TRUE(fs::is_regular_file(exe));
}

}  // namespace
