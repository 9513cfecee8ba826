// Plain text search; no argument splitting or unquoting.
#include "monitor/command_line_option.h"

// Flattens the arguments into one line for getCommandLineOption() to search, so a value is cut at
// a blank even where the blank lay inside a single argument.
std::string joinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty())
      line += ' ';
    line += arg;
  }
  return line;
}

std::string getCommandLineOption(const std::string& commandLine, const std::string& name) {
  // The closing "=" keeps longer names out: "--inst=" does not match "--instance=5".
  const std::string pattern = "--" + name + "=";
  const size_t at = commandLine.find(pattern);
  if (at == std::string::npos)
    return "";
  const size_t start = at + pattern.size();
  const size_t end = commandLine.find(' ', start);
  return commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
