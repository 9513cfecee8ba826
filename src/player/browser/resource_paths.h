// ResourcePaths: the URL-path rules that the internal origins' providers share: the
// MIME type of a path, the decoded relative path of a URL path, and the test that a
// path stays inside a folder. Stateless; callable on any thread.
#pragma once

#include <filesystem>
#include <string>

class ResourcePaths {
 public:
  // The engine's MIME type for the text after the last dot of `urlPath`; "text/html"
  // when there is no dot or the engine knows no type for it.
  static std::string mimeTypeForPath(const std::string& urlPath);

  // `urlPath` (still percent-encoded) decoded with escaped blanks and special
  // characters undone (escaped slashes and backslashes stay escaped), without its root
  // name (a drive "C:" or a server "//server") and every slash and backslash at its
  // start; the remaining backslashes become slashes.
  static std::string relativePath(const std::string& urlPath);

  // True when `path`, normalised lexically, is `folder` or lies inside it.
  static bool isLexicallyInside(const std::filesystem::path& path,
                                const std::filesystem::path& folder);
};
