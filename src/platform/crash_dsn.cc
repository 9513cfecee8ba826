// DSN parsing for the crash-report client.
#include "platform/crash_dsn.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

// Splits a DSN string into its parts and joins them again as upload URL, authentication header,
// log form or full text. parse() cuts from left to right and checks the characters of the pieces
// only at the end, so the other methods join the fields without checks of their own.
bool allOf(const std::string& s, int (*pred)(int)) {
  // An empty string fails, which is how parse() rejects a missing key, host or project id. The
  // unsigned char keeps bytes above 127 valid for the cctype calls.
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [pred](unsigned char c) { return pred(c) != 0; });
}

int isKeyChar(int c) {
  return std::isalnum(c) || c == '-' || c == '_';
}

int isHostChar(int c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
}

}  // namespace

std::optional<CrashDsn> CrashDsn::parse(const std::string& text) {
  CrashDsn dsn;
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos)
    return std::nullopt;
  dsn.scheme = text.substr(0, schemeEnd);
  if (dsn.scheme != "http" && dsn.scheme != "https")
    return std::nullopt;
  std::string rest = text.substr(schemeEnd + 3);
  const auto at = rest.find('@');
  const auto firstSlash = rest.find('/');
  // An '@' after the first slash belongs to the path, so there is no key.
  if (at == std::string::npos || (firstSlash != std::string::npos && firstSlash < at))
    return std::nullopt;
  dsn.publicKey = rest.substr(0, at);
  // A key:secret pair of older DSNs carries the key before the colon.
  if (const auto colon = dsn.publicKey.find(':'); colon != std::string::npos)
    dsn.publicKey.resize(colon);
  rest = rest.substr(at + 1);
  const auto slash = rest.find('/');
  if (slash == std::string::npos)
    return std::nullopt;
  dsn.host = rest.substr(0, slash);
  std::string path = rest.substr(slash);
  // Trailing slashes go first, else the project id would come out empty. "/prefix/42/" gives id
  // "42" and path "/prefix"; "/42" gives an empty path.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  const auto last = path.rfind('/');
  dsn.projectId = path.substr(last + 1);
  dsn.path = path.substr(0, last);
  if (!allOf(dsn.publicKey, isKeyChar) || !allOf(dsn.host, isHostChar) ||
      !allOf(dsn.projectId, [](int c) { return std::isdigit(c); }) ||
      dsn.path.find_first_of("?#@ ") != std::string::npos)
    return std::nullopt;
  return dsn;
}

std::string CrashDsn::envelopeUrl() const {
  return scheme + "://" + host + path + "/api/" + projectId + "/envelope/";
}

std::string CrashDsn::authHeader(const std::string& client) const {
  return "Sentry sentry_version=7, sentry_key=" + publicKey + ", sentry_client=" + client;
}

std::string CrashDsn::redacted() const {
  return scheme + "://" + publicKey.substr(0, 4) + "***@" + host + path + "/" + projectId;
}

std::string CrashDsn::text() const {
  // A secret or trailing slash in the parsed text does not reappear here.
  return scheme + "://" + publicKey + "@" + host + path + "/" + projectId;
}

}  // namespace platform
