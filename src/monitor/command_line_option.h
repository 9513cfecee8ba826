// Reading "--name=value" options out of the monitor's command line as one text, the way
// the monitor settles its instance: the first occurrence anywhere, up to the next blank.
#pragma once

#include <string>
#include <vector>

// The arguments joined by single blanks, argument 0 first.
std::string joinCommandLine(const std::vector<std::string>& args);

// The value after the first "--" + name + "=" in `commandLine`, up to the next blank or
// the end; "" when the pattern does not occur. Quotes are not treated specially.
std::string getCommandLineOption(const std::string& commandLine, const std::string& name);
