// The digest runs in OpenSSL's EVP layer; the stream is read in large pieces so that
// the block function sees long runs of input.
#include "common/sha1.h"

#include <openssl/evp.h>

#include "common/logger.h"

namespace {

constexpr size_t kReadSize = 256 * 1024;
constexpr unsigned kDigestSize = 20;

}  // namespace

void Sha1::ContextDeleter::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

// The allocation may yield null; reset() checks for that, and ok_ then stays false so that no
// later call uses the context.
Sha1::Sha1() : context_(EVP_MD_CTX_new()) {
  ok_ = reset();
}

Sha1::~Sha1() = default;

bool Sha1::reset() {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr) != 1) {
    LOG(ERROR) << "[Sha1] digest initialisation failed";
    return false;
  }
  return true;
}

void Sha1::update(std::istream& input) {
  std::unique_ptr<char[]> buffer(new char[kReadSize]);
  for (;;) {
    input.read(buffer.get(), kReadSize);
    const std::streamsize got = input.gcount();
    // After a failure ok_ skips the digest calls, but the loop still reads the stream to its end.
    if (got > 0 && ok_ && EVP_DigestUpdate(context_.get(), buffer.get(), got) != 1) {
      LOG(ERROR) << "[Sha1] digest update failed";
      ok_ = false;
    }
    // A piece that isn't full marks the end. 600,000 bytes arrive as 262,144, 262,144 and 75,712;
    // an exact multiple of the piece size takes one more read of 0 bytes.
    if (static_cast<size_t>(got) < kReadSize)
      return;
  }
}

void Sha1::update(const void* data, size_t size) {
  if (size > 0 && ok_ && EVP_DigestUpdate(context_.get(), data, size) != 1) {
    LOG(ERROR) << "[Sha1] digest update failed";
    ok_ = false;
  }
}

std::string Sha1::finalize() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  const bool ok =
      ok_ && EVP_DigestFinal_ex(context_.get(), digest, &length) == 1 && length == kDigestSize;
  if (ok_ && !ok)
    LOG(ERROR) << "[Sha1] digest completion failed";
  // Must follow the check above, which needs the old ok_. Resetting after a failure as well gives
  // the next digest a fresh start.
  ok_ = reset();
  if (!ok)
    return "";
  static const char kHex[] = "0123456789abcdef";
  std::string text(2 * kDigestSize, '0');
  for (unsigned i = 0; i < kDigestSize; ++i) {
    // The high four bits come first: byte 0xA9 becomes "a9".
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return text;
}
