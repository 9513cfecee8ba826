// The certificate of the internal origins: a self-signed certificate with a fresh
// P-256 key, made with OpenSSL each time the engine starts, for a list of DNS names.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace engine {

// A new certificate with its private key whose subject alternative names are the DNS
// names `hosts` (the first is also the common name), valid from one day ago for 365
// days. Null with `error` set when OpenSSL or GIO fails. The caller owns the reference.
GTlsCertificate* generateOriginCertificate(const std::vector<std::string>& hosts,
                                           std::string& error);

}  // namespace engine
