// Network failures as the engine's error codes: a GLib, TLS, resolver, libsoup or WebKit
// error becomes the nearest cef_errorcode_t. The one mapping for URL requests and page
// loads alike.
#pragma once

#include <gio/gio.h>

#include "engine/browser/cef_errorcode.h"

namespace engine {

// The code for `error` (ERR_NONE for null). `certificateErrors` are the peer
// certificate's problems when the TLS layer refused it; they pick the ERR_CERT_* code.
cef_errorcode_t netErrorFromGError(const GError* error, GTlsCertificateFlags certificateErrors);

// The code for certificate problems (ERR_CERT_INVALID when none is known).
cef_errorcode_t netErrorFromCertificateFlags(GTlsCertificateFlags flags);

}  // namespace engine
