// The user's well-known folders and the running executable's path, found the way the
// XDG base-directory and user-dirs conventions say. Nothing is cached: every call reads
// the environment and files again. Any thread; none of these creates a folder.
#pragma once

#include <filesystem>

namespace platform {

// The user's home folder: $HOME when it is an absolute path, else the password
// database's entry for the real user. Empty when neither gives one.
std::filesystem::path homeFolder();

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path, else
// home + ".local/share". Empty when there is no home folder.
std::filesystem::path userDataFolder();

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute path,
// else home + ".config". Empty when there is no home folder.
std::filesystem::path userConfigFolder();

// The user's pictures folder: XDG_PICTURES_DIR from the configuration folder's
// "user-dirs.dirs" ("$HOME/..." or an absolute path), else home + "Pictures".
// Empty when there is no home folder.
std::filesystem::path picturesFolder();

// The user's runtime folder: $XDG_RUNTIME_DIR when it is an absolute path to a folder
// that this user owns and that no one else may write into. Empty otherwise.
std::filesystem::path userRuntimeFolder();

// True when `path` is a socket (not a link to one) that this user owns.
bool isOwnSocket(const std::filesystem::path& path);

// The full path of the running executable (the target of /proc/self/exe, any length).
// Empty when it cannot be read.
std::filesystem::path executablePath();

}  // namespace platform
