// EmbeddedWebAppFile: one file of the web application that the build stores in the
// program's read-only data, and the fixed list of them. The list and the key are
// generated from resources/ at build time; every stored byte is the file's byte
// combined by exclusive-or with the one key.
#pragma once

#include <cstddef>
#include <cstdint>

struct EmbeddedWebAppFile {
  // Relative path with slashes, for instance "js/bundle.js".
  const char* path;
  // The scrambled bytes.
  const uint8_t* data;
  uint64_t size;
};

// The one-byte key the build scrambled every file with.
extern const uint8_t kEmbeddedWebAppKey;
extern const EmbeddedWebAppFile kEmbeddedWebAppFiles[];
extern const size_t kEmbeddedWebAppFileCount;
