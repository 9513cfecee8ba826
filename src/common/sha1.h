// SHA-1 digests of byte streams, fed incrementally and given as 40 lowercase hexadecimal
// digits. Backed by OpenSSL's digest interface. One object per digest; not shared
// between threads.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

struct evp_md_ctx_st;

class Sha1 {
 public:
  // Starts an empty digest.
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  // Reads `input` to its end in pieces and adds every byte read. A short read ends the
  // call; the stream is then left with its end-of-file and failure flags set. Pass file
  // streams opened in binary mode.
  void update(std::istream& input);
  // Adds `size` bytes at `data`.
  void update(const void* data, size_t size);

  // The digest of everything added since the last reset, as 40 lowercase hexadecimal
  // digits; then resets, so the next call without input gives the empty input's digest.
  // Empty (with an ERROR line) when the digest machinery failed.
  std::string finalize();

 private:
  bool reset();

  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
  bool ok_ = false;
};
