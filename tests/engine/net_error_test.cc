// The one mapping of GLib, TLS, libsoup and WebKit errors to engine error codes, as URL
// requests and page loads both see it.
#include "engine/browser/net/net_error.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace {

// Goes through one table row per mapping. The codes of different domains overlap as plain
// integers, so a row is only meaningful as domain and code together.
TEST(NetErrorTest, ErrorsOfEveryDomain) {
  const auto none = static_cast<GTlsCertificateFlags>(0);
  struct Case {
    GQuark domain;
    int code;
    // Matters for bad-certificate rows: the same G_TLS_ERROR_BAD_CERTIFICATE gives
    // ERR_CERT_AUTHORITY_INVALID with the unknown-CA flag set, but the general ERR_CERT_INVALID
    // with no flags.
    GTlsCertificateFlags certificate;
    cef_errorcode_t expected;
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, none, ERR_ABORTED},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, none, ERR_CONNECTION_REFUSED},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, none, ERR_TIMED_OUT},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, none, ERR_ADDRESS_UNREACHABLE},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, none, ERR_CONNECTION_CLOSED},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, none, ERR_CONTENT_LENGTH_MISMATCH},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, none, ERR_FILE_NOT_FOUND},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, none, ERR_FAILED},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, none, ERR_NAME_NOT_RESOLVED},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, none, ERR_SSL_PROTOCOL_ERROR},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_UNKNOWN_CA,
       ERR_CERT_AUTHORITY_INVALID},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, none, ERR_CERT_INVALID},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, none, ERR_TOO_MANY_REDIRECTS},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, none, ERR_INVALID_RESPONSE},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, none, ERR_ABORTED},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, none, ERR_FILE_NOT_FOUND},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, none, ERR_UNKNOWN_URL_SCHEME},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, none, ERR_FAILED},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, none,
       ERR_ABORTED},
      {G_FILE_ERROR, G_FILE_ERROR_NOENT, none, ERR_FAILED},
  };
  for (const Case& c : cases) {
    // The error is freed at the end of each round. EXPECT rather than ASSERT lets the remaining
    // rows run after a mismatch, and the message names the domain and code that failed.
    g_autoptr(GError) error = g_error_new_literal(c.domain, c.code, "test");
    EXPECT_EQ(engine::netErrorFromGError(error, c.certificate), c.expected)
        << g_quark_to_string(c.domain) << " " << c.code;
  }
  // No error at all is ERR_NONE, distinct from the ERR_FAILED that the G_FILE_ERROR row gets.
  EXPECT_EQ(engine::netErrorFromGError(nullptr, none), ERR_NONE);
}

// Each of the first three rows sets two flags and expects the weightier one. Since the pairs
// overlap, they form a chain: revoked before unknown CA, before bad identity, before expired.
TEST(NetErrorTest, CertificateProblemsInOrderOfWeight) {
  struct Case {
    // An int, because combining two enumerators with | yields an integer in C++; it is cast back
    // to the flags type for the call.
    int flags;
    cef_errorcode_t expected;
  } cases[] = {
      {G_TLS_CERTIFICATE_REVOKED | G_TLS_CERTIFICATE_UNKNOWN_CA, ERR_CERT_REVOKED},
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY, ERR_CERT_AUTHORITY_INVALID},
      {G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_EXPIRED, ERR_CERT_COMMON_NAME_INVALID},
      {G_TLS_CERTIFICATE_EXPIRED, ERR_CERT_DATE_INVALID},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, ERR_CERT_DATE_INVALID},
      {G_TLS_CERTIFICATE_INSECURE, ERR_CERT_INVALID},
      {0, ERR_CERT_INVALID},
  };
  // The last row passes 0: even without a flag this function reports ERR_CERT_INVALID, not
  // ERR_NONE, so callers ask it only once a certificate is known to be bad.
  for (const Case& c : cases) {
    EXPECT_EQ(engine::netErrorFromCertificateFlags(static_cast<GTlsCertificateFlags>(c.flags)),
              c.expected)
        << c.flags;
  }
}

}  // namespace
