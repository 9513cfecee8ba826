// The rebuilt command line keeps every retained argument in order; only the switch words
// that match the key go. The program path (the first argument) is never a switch here:
// on Linux it starts with "/", which would otherwise read as a switch prefix.
#include "player/browser/remove_switch_compat.h"

#include <vector>

#include "common/logger.h"
#include "engine/ascii_case.h"

namespace {

// The switch name of a switch word ("--name=value", "-name", "/name"), or nothing when
// the word is not one.
bool switchNameOf(const std::string& word, std::string& name) {
  size_t start = 0;
  if (word.size() > 2 && word.compare(0, 2, "--") == 0)
    start = 2;
  else if (!word.empty() && (word[0] == '-' || word[0] == '/') && word != "--")
    start = 1;
  else
    return false;
  size_t equals = word.find('=', start);
  name = word.substr(start, equals == std::string::npos ? std::string::npos : equals - start);
  return true;
}

}  // namespace

std::string StripSwitchPrefix(const std::string& text) {
  if (text.compare(0, 2, "--") == 0)
    return text.substr(2);
  if (!text.empty() && (text[0] == '-' || text[0] == '/'))
    return text.substr(1);
  return text;
}

std::string quoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    return argument;
  std::string quoted = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == argument.size()) {
      quoted.append(backslashes * 2, '\\');
      break;
    }
    if (argument[i] == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
      quoted.push_back('"');
    } else {
      quoted.append(backslashes, '\\');
      quoted.push_back(argument[i]);
    }
  }
  quoted.push_back('"');
  return quoted;
}

void RemoveSwitchCompat(CefRefPtr<CefCommandLine> commandLine, const std::string& name) {
  // A value after "=" in the name is ignored, as it is in the switch words.
  std::string key = StripSwitchPrefix(name);
  key = ascii::toLower(key.substr(0, key.find('=')));
  if (key.empty()) {
    LOG(WARNING) << "[BrowserApp] RemoveSwitchCompat: refusing to remove switch with "
                    "empty/degenerate name "
                 << '"' << name << '"';
    return;
  }
  std::vector<CefString> argv;
  commandLine->GetArgv(argv);
  if (argv.empty())
    return;

  std::vector<std::string> kept;
  bool terminated = false;
  bool dropped = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string word = argv[i].ToString();
    std::string switchName;
    if (i == 0 || terminated) {
      kept.push_back(word);
    } else if (word == "--") {
      kept.push_back(word);
      terminated = true;
    } else if (switchNameOf(word, switchName) && ascii::toLower(switchName) == key) {
      dropped = true;
    } else {
      kept.push_back(word);
    }
  }
  if (!dropped)
    return;
  std::string text;
  for (const std::string& word : kept) {
    if (!text.empty())
      text.push_back(' ');
    text += quoteArgument(word);
  }
  commandLine->InitFromString(text);
}
