// Folder names and the instance-detection rule. The local application-data folder is
// the XDG data folder; executable paths are kept at full length.
#include "common/path.h"

#include <regex>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "engine/ascii_case.h"
#include "platform/known_folders.h"

namespace {

constexpr char kProductFolder[] = "Velkor Signage";
constexpr char kCacheFolder[] = "Velkor Signage Player";
constexpr char kCampaignsFolder[] = "campaigns";
constexpr char kHtmlFolder[] = "html";
constexpr char kMonitorExecutable[] = "Velkor Signage Monitor";
constexpr char kPlayerExecutable[] = "Velkor Signage Player";

}  // namespace

std::string Path::productFolderName(const std::string& instance) {
  if (instance.empty())
    return kProductFolder;
  return std::string(kProductFolder) + " #" + instance;
}

std::filesystem::path Path::getCacheFolderPath() {
  std::filesystem::path path;
  std::filesystem::path appData = platform::userDataFolder();
  if (appData.empty()) {
    LOG(ERROR) << "[Path] Failed to get Local AppData path";
  } else {
    path = appData / productFolderName(InstanceParameters::getInstance().getString("instance")) /
           kCacheFolder;
  }
  LOG(INFO) << "[Path] getCacheFolderPath" << path.string();
  return path;
}

std::filesystem::path Path::getCampaignsFolderPath() {
  return getCacheFolderPath() / kCampaignsFolder;
}

std::filesystem::path Path::getExecutableFolderPath() {
  std::filesystem::path folder = platform::executablePath().parent_path();
  LOG(INFO) << "[Path] getExecutableFolderPath" << folder.string();
  return folder;
}

std::filesystem::path Path::getMonitorExePath() {
  return getExecutableFolderPath() / kMonitorExecutable;
}

std::filesystem::path Path::getPlayerExePath() {
  return getExecutableFolderPath() / kPlayerExecutable;
}

std::filesystem::path Path::getHtmlFolderPath() {
  return getExecutableFolderPath() / kHtmlFolder;
}

std::filesystem::path Path::getPicturesFolderPath() {
  std::filesystem::path folder = platform::picturesFolder();
  if (folder.empty())
    LOG(WARNING) << "[Path] SHGetFolderPath failed to get pictures folder";
  return folder;
}

std::string Path::detectInstanceFromPath() {
  return detectInstanceFromPath(platform::executablePath());
}

std::string Path::detectInstanceFromPath(const std::filesystem::path& executablePath) {
  const std::string exe = executablePath.string();
  if (exe.empty())
    return "";
  const size_t cut = exe.rfind('/');
  const std::string folder = cut == std::string::npos ? exe : exe.substr(0, cut);

  const std::filesystem::path appData = platform::userDataFolder();
  if (appData.empty())
    return "";
  if (ascii::equalsIgnoringCase(folder, (appData / kProductFolder).string()))
    return "";

  static const std::regex pattern(std::string(kProductFolder) + " #([2-8])$",
                                  std::regex::ECMAScript | std::regex::icase);
  std::smatch match;
  if (std::regex_search(folder, match, pattern))
    return match[1].str();
  return "";
}
