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

std::string ResourcePaths::relativePath(const std::string& urlPath) {
  std::string decoded =
      CefURIDecode(urlPath, false, UU_SPACES | UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS).ToString();
  const size_t first = decoded.find_first_not_of("/\\");
  std::string relative = first == std::string::npos ? std::string() : decoded.substr(first);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

bool ResourcePaths::isLexicallyInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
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
