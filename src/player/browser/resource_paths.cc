// ResourcePaths: path rules of the internal origins.
#include "player/browser/resource_paths.h"

#include <algorithm>

#include "engine/cef_url.h"

std::string ResourcePaths::mimeTypeForPath(const std::string& urlPath) {
  const size_t dot = urlPath.rfind('.');
  if (dot == std::string::npos)
    return "text/html";
  std::string mime = CefGetMimeType(urlPath.substr(dot + 1)).ToString();
  return mime.empty() ? "text/html" : mime;
}

namespace {

bool isSlash(char c) {
  return c == '/' || c == '\\';
}

// Length of the root name that `path` opens with: a drive ("C:") or a server name
// ("//server", two separators and a name up to the next separator); 0 for none.
size_t rootNameLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return 2;
  if (path.size() >= 3 && isSlash(path[0]) && isSlash(path[1]) && !isSlash(path[2])) {
    size_t end = 3;
    while (end < path.size() && !isSlash(path[end]))
      ++end;
    return end;
  }
  return 0;
}

}  // namespace

std::string ResourcePaths::relativePath(const std::string& urlPath) {
  std::string decoded =
      CefURIDecode(urlPath, false, UU_SPACES | UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS)
          .ToString();
  decoded.erase(0, rootNameLength(decoded));
  const size_t first = decoded.find_first_not_of("/\\");
  std::string relative = first == std::string::npos ? std::string() : decoded.substr(first);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

bool ResourcePaths::isLexicallyInside(const std::filesystem::path& path,
                                      const std::filesystem::path& folder) {
  const std::filesystem::path normal = path.lexically_normal();
  const std::filesystem::path base = folder.lexically_normal();
  auto p = normal.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    // A trailing separator of the folder adds an empty last element.
    if (b->empty() && std::next(b) == base.end())
      break;
    if (p == normal.end() || *p != *b)
      return false;
    ++p;
  }
  // What is left must not climb out again (a normal path keeps ".." only at its start).
  for (; p != normal.end(); ++p) {
    if (*p == "..")
      return false;
  }
  return true;
}
