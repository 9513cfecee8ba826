// The per-instance folders (cache, campaigns), the executable's folder and the files
// beside it, the user's Pictures folder, and instance detection from the install
// folder's name. Stateless: every call works its folder out again; none creates a
// folder. Callable from any thread.
#pragma once

#include <filesystem>
#include <string>

class Path {
 public:
  // The product folder name of `instance`: "Velkor Signage" when it is empty, else
  // "Velkor Signage #" + instance. The settings store names its key the same way.
  static std::string productFolderName(const std::string& instance);

  // The local application-data folder, the product folder of the current instance, then
  // "Velkor Signage Player". Empty (with an ERROR line) when the data folder cannot be had.
  static std::filesystem::path getCacheFolderPath();
  // The cache folder followed by "campaigns".
  static std::filesystem::path getCampaignsFolderPath();
  // The folder of the running executable.
  static std::filesystem::path getExecutableFolderPath();
  // The monitor program beside the running executable.
  static std::filesystem::path getMonitorExePath();
  // The player program beside the running executable.
  static std::filesystem::path getPlayerExePath();
  // The "html" folder beside the running executable.
  static std::filesystem::path getHtmlFolderPath();
  // The user's Pictures folder; empty (with a WARNING line) when it cannot be had.
  static std::filesystem::path getPicturesFolderPath();

  // The instance the running executable's install folder names: "" for the default
  // instance, else one digit "2" to "8". Logs nothing.
  static std::string detectInstanceFromPath();
  // The same detection for an executable at `executablePath`.
  static std::string detectInstanceFromPath(const std::filesystem::path& executablePath);
};
