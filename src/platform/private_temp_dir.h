// PrivateTempDir: a folder of this user alone (mode 0700, random name) inside a temporary
// folder, for files that other users must neither read nor swap, such as scripts about
// to be run. Removed with everything in it when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class PrivateTempDir {
 public:
  PrivateTempDir() = default;
  // Removes the folder and its contents, when it was made.
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  // Makes the folder `parent` / (`prefix` + six random characters). 0 or errno.
  int create(const std::filesystem::path& parent, const std::string& prefix);

  // The folder; empty before a successful create().
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Creates the new file `path` (never an existing file or a link) with `mode` and writes
// `bytes` to it. Returns 0; or, in `*stage`, "create" or "write" and the errno. A file
// whose writing failed stays for the caller to remove.
int writeNewFile(const std::filesystem::path& path,
                 std::string_view bytes,
                 mode_t mode,
                 std::string* stage);

}  // namespace platform
