// Files that are checked once and then used through the descriptor that was checked, so
// that nothing can be swapped in between: opening a regular file that must lie inside a
// folder, and copying what was opened into a new private file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace platform {

// Opens `path` for reading (following symbolic links) and checks what was opened: a
// regular file whose real path lies inside the folder `root`.
// Returns the descriptor (close-on-exec), or -1 with `*why` saying what failed ("not
// found", "not a regular file", "outside the folder", or the system's text). Any thread.
int openRegularFileInside(const std::filesystem::path& path,
                          const std::filesystem::path& root,
                          std::string* why);

// Copies everything readable from `fd` into the new file `destination` (never an
// existing file or a link) with `mode`, and closes the new file. Returns 0 or the errno
// of the failure; a partly written file is removed. Any thread.
int copyToNewFile(int fd, const std::filesystem::path& destination, mode_t mode);

}  // namespace platform
