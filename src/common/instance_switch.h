// The switch "instance" as the player, its web processes and the monitor read it, from
// their own command lines and (in the monitor) from a running player's: one parse and
// one settling routine, so that the programs of one instance always agree on its number.
// Callable on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/cef_command_line.h"

namespace InstanceSwitch {

// The value of the switch "instance", "" when it is absent or empty. The switch is
// parsed as every other one ("--instance=N" or "-instance=N", before a "--" that ends
// the switches); given more than once, the last one counts.
std::string read(CefRefPtr<CefCommandLine> commandLine);

// The same for a command line given as its words, the program first.
std::string read(const std::vector<std::string>& words);

// True for the instance numbers: decimal digits, the whole text, whose value is 2 to 8
// ("3" and "03" are, " 4", "+4", "4 " and "9" are not). A valid value is used as
// written, "03" as "03".
bool isValid(const std::string& value);

// The instance a program started with `words` from `programFile` settles on: the
// switch's value, or, when the switch is absent or empty, the instance that the install
// folder names ("" for the default instance). Nothing for an invalid value: such a
// program ends at its start.
std::optional<std::string> settled(const std::vector<std::string>& words,
                                   const std::filesystem::path& programFile);

// The programs that settle their own instance at their start.
enum class Program { Player, Monitor };

// Settles the instance of this process at its start from the switch's `value` (as
// `read` gives it): a valid value as it stands; when it is empty, the instance that the
// install folder holding `programFile` names, else the default instance. Stores it in
// InstanceParameters under "instance", logs it and returns the single-instance lock
// name: "velkor-signage", "#" and the instance when there is one, then "-player" or
// "-monitor". Nothing, after the WARNING, for an invalid value: the program then ends
// with 1.
std::optional<std::string> settleOwn(const std::string& value,
                                     const std::filesystem::path& programFile,
                                     Program program);

}  // namespace InstanceSwitch
