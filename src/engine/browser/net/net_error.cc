// Mapping of GLib, libsoup and WebKit errors to cef_errorcode_t.
#include "engine/browser/net/net_error.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace engine {

// Several flags can be set at once, and the first test that matches decides: a certificate both
// expired and from an unknown CA gives ERR_CERT_AUTHORITY_INVALID. Flags not tested here, or none
// at all, give ERR_CERT_INVALID.
cef_errorcode_t netErrorFromCertificateFlags(GTlsCertificateFlags flags) {
  if (flags & G_TLS_CERTIFICATE_REVOKED)
    return ERR_CERT_REVOKED;
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA)
    return ERR_CERT_AUTHORITY_INVALID;
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY)
    return ERR_CERT_COMMON_NAME_INVALID;
  if (flags & (G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED))
    return ERR_CERT_DATE_INVALID;
  return ERR_CERT_INVALID;
}

// Codes are numbered separately in each domain, so the domain is matched before the code.
// `certificateErrors` matters only for G_TLS_ERROR_BAD_CERTIFICATE.
cef_errorcode_t netErrorFromGError(const GError* error, GTlsCertificateFlags certificateErrors) {
  if (!error)
    return ERR_NONE;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return ERR_ABORTED;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return ERR_CONNECTION_REFUSED;
      case G_IO_ERROR_TIMED_OUT:
        return ERR_TIMED_OUT;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return ERR_ADDRESS_UNREACHABLE;
      // GLib defines this as the same value as G_IO_ERROR_BROKEN_PIPE, so a failed write to a
      // closed peer lands here too.
      case G_IO_ERROR_CONNECTION_CLOSED:
        return ERR_CONNECTION_CLOSED;
      case G_IO_ERROR_PARTIAL_INPUT:
        return ERR_CONTENT_LENGTH_MISMATCH;
      case G_IO_ERROR_INVALID_ARGUMENT:
        return ERR_INVALID_ARGUMENT;
      case G_IO_ERROR_NOT_FOUND:
        return ERR_FILE_NOT_FOUND;
      default:
        return ERR_FAILED;
    }
  }
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return ERR_ABORTED;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return ERR_FILE_NOT_FOUND;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        return ERR_UNKNOWN_URL_SCHEME;
      default:
        return ERR_FAILED;
    }
  }
  // Every policy error counts as an abort, whatever its code.
  if (error->domain == WEBKIT_POLICY_ERROR)
    return ERR_ABORTED;
  if (error->domain == G_RESOLVER_ERROR)
    return ERR_NAME_NOT_RESOLVED;
  if (error->domain == G_TLS_ERROR) {
    // The error alone does not say what is wrong with the certificate; the flags do. Other TLS
    // errors become a protocol error.
    if (error->code == G_TLS_ERROR_BAD_CERTIFICATE)
      return netErrorFromCertificateFlags(certificateErrors);
    return ERR_SSL_PROTOCOL_ERROR;
  }
  if (error->domain == SOUP_SESSION_ERROR) {
    switch (error->code) {
      case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
        return ERR_TOO_MANY_REDIRECTS;
      // These all concern an answer that could not be used, so they share one code.
      case SOUP_SESSION_ERROR_PARSING:
      case SOUP_SESSION_ERROR_ENCODING:
      case SOUP_SESSION_ERROR_TOO_MANY_RESTARTS:
      case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION:
      case SOUP_SESSION_ERROR_REDIRECT_BAD_URI:
        return ERR_INVALID_RESPONSE;
      default:
        return ERR_FAILED;
    }
  }
  // Reached by errors from a domain not handled above.
  return ERR_FAILED;
}

}  // namespace engine
