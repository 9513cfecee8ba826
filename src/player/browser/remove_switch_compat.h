// Removing a switch from a command line, which the command-line object itself cannot do:
// the line is rebuilt from its arguments without the switch, each argument quoted so
// that splitting the rebuilt text gives the same arguments back. Plain functions, no
// state; any thread, one command line at a time.
#pragma once

#include <string>

#include "engine/cef_command_line.h"
#include "engine/cef_string.h"

// Removes every occurrence of the switch `name` (given with or without "--", "-" or "/"
// and a value after "=", compared without letter case) before the first lone "--". A
// name that is only a prefix is refused with a warning. The line is untouched when
// nothing matched.
void RemoveSwitchCompat(CefRefPtr<CefCommandLine> commandLine, const std::string& name);

// `text` without one leading "--", else without one leading "-" or "/".
std::string StripSwitchPrefix(const std::string& text);

// `argument` quoted for the command-line splitter: unchanged when it is non-empty and
// holds no blank, tab, line feed, vertical tab or double quote; otherwise in double
// quotes, with backslash runs before a quote or the end doubled and quotes escaped.
std::string quoteArgument(const std::string& argument);
