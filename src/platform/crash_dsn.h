// The address of the crash-report service: a DSN of the form
// scheme://publickey@host[:port][/path]/projectid, taken apart into what an envelope
// upload needs (URL, authentication header) and a form that is safe to log.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct CrashDsn {
  std::string scheme;     // "http" or "https"
  std::string publicKey;  // the project's public key
  std::string host;       // host name or address, with ":port" when the DSN has one
  std::string path;       // path before the project id, "" or "/prefix"
  std::string projectId;  // decimal digits

  // The DSN taken apart; nothing when `text` is not a DSN of the form above.
  static std::optional<CrashDsn> parse(const std::string& text);

  // scheme://host[:port][/path]/api/projectid/envelope/
  std::string envelopeUrl() const;
  // Value of the X-Sentry-Auth header, naming `client` as the sender.
  std::string authHeader(const std::string& client) const;
  // The DSN with the public key cut to its first four characters, for logs.
  std::string redacted() const;
  // The DSN again, as the envelope header carries it.
  std::string text() const;
};

}  // namespace platform
