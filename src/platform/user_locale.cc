// "de_DE.UTF-8@euro" becomes "de-DE"; "C.UTF-8" names no language.
#include "platform/user_locale.h"

#include <cctype>
#include <cstdlib>

namespace platform {

std::string userLocaleName() {
  std::string value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* set = std::getenv(name);
    if (set && *set) {
      value = set;
      break;
    }
  }
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX")
    return {};
  for (char& c : value) {
    if (c == '_')
      c = '-';
    else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
      return {};
  }
  if (value.size() > 85)
    value.resize(85);
  return value;
}

}  // namespace platform
