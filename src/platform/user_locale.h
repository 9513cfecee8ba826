// The user's locale name in BCP 47 form ("de-DE"), from the POSIX locale variables
// LC_ALL, LC_MESSAGES and LANG, first set one wins. Any thread; reads the environment
// at every call.
#pragma once

#include <string>

namespace platform {

// The locale name: language and territory of the variable joined by "-" (codeset and
// modifier dropped, at most 85 characters); empty for "C", "POSIX", an unset locale or
// a value that names no language.
std::string userLocaleName();

}  // namespace platform
