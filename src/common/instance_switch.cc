// The command-line object does the parsing, so the switch is found exactly where the
// engine's switch lookups find it.
#include "common/instance_switch.h"

#include <charconv>
#include <system_error>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/path.h"

namespace InstanceSwitch {

std::string read(CefRefPtr<CefCommandLine> commandLine) {
  if (!commandLine)
    return std::string();
  return commandLine->GetSwitchValue("instance").ToString();
}

std::string read(const std::vector<std::string>& words) {
  // These pointers borrow the text of `words`, which stays untouched until the parse below is
  // done.
  std::vector<const char*> argv;
  argv.reserve(words.size());
  for (const std::string& word : words)
    argv.push_back(word.c_str());
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromArgv(static_cast<int>(argv.size()), argv.data());
  return read(commandLine);
}

bool isValid(const std::string& value) {
  // from_chars takes no blank and no '+', and fails on a value too large for an int.
  int number = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  // "3x" stops before the end and fails; "-3" is consumed whole but falls out of the range.
  return error == std::errc() && stop == end && number >= 2 && number <= 8;
}

// Stores nothing itself, so it can judge the command line of another process. It must keep the
// same order of choices as settleOwn, or the two would name different instances for one program.
std::optional<std::string> settled(const std::vector<std::string>& words,
                                   const std::filesystem::path& programFile) {
  const std::string value = read(words);
  if (value.empty())
    return Path::detectInstanceFromPath(programFile);
  if (!isValid(value))
    return std::nullopt;
  return value;
}

std::optional<std::string> settleOwn(const std::string& value,
                                     const std::filesystem::path& programFile,
                                     Program program) {
  // Picks the log wording and the lock suffix; the differing suffixes let a player and a monitor
  // of one instance hold their locks side by side.
  const bool player = program == Program::Player;
  std::string lockName = "velkor-signage";
  InstanceParameters& parameters = InstanceParameters::getInstance();
  if (!value.empty()) {
    // Checked before anything is stored, so a refused value leaves InstanceParameters as it was.
    if (!isValid(value)) {
      LOG(WARNING) << (player ? "[Player] Invalid instance parameter '"
                              : "[Monitor] Invalid instance parameter '")
                   << value << "'. Must be numeric and between 2 and 8";
      return std::nullopt;
    }
    // The text goes in as written: "3" with a player gives "velkor-signage#3-player", while "03"
    // gives a different lock name.
    lockName += "#" + value;
    parameters.set("instance", value);
    if (player)
      LOG(INFO) << "[Player] running instance #" << value;
    else
      LOG(INFO) << "[Monitor] Stored instance '" << value << "' in global context";
  } else if (const std::string detected = Path::detectInstanceFromPath(programFile);
             !detected.empty()) {
    lockName += "#" + detected;
    parameters.set("instance", detected);
    LOG(INFO) << "[Player] detected instance #" << detected;
  } else {
    // Written even though an absent key also reads as "", so that a value stored earlier cannot
    // survive.
    parameters.set("instance", "");
    LOG(INFO) << "[Player] running default instance";
  }
  return lockName + (player ? "-player" : "-monitor");
}

}  // namespace InstanceSwitch
