// CefStreamReader: a readable, seekable byte source for resource handlers, over a file
// on disk (read as it goes, never loaded whole) or over a copy of bytes in memory. A
// reader serves one request at a time; it takes no lock, so it must not be used from
// two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefStreamReader : public virtual CefBaseRefCounted {
 public:
  // A reader over the regular file at `fileName` (UTF-8 path), or null when it cannot
  // be opened for reading or is not a regular file (a folder, a device).
  static CefRefPtr<CefStreamReader> CreateForFile(const CefString& fileName);

  // A reader over a copy of `size` bytes at `data` (an empty reader when size is 0).
  static CefRefPtr<CefStreamReader> CreateForData(const void* data, size_t size);

  // Reads up to `n` items of `size` bytes into `ptr`; returns the count of whole items
  // read (0 at the end or on error).
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;

  // Moves the position as fseek does (`whence` SEEK_SET, SEEK_CUR or SEEK_END); 0 on
  // success, -1 on failure (the position is then unchanged). A memory reader stops at
  // its end; a position before the start fails.
  virtual int Seek(int64_t offset, int whence) = 0;

  // The current position, or -1 on failure.
  virtual int64_t Tell() = 0;

  // True once the position is at or past the end.
  virtual int Eof() = 0;

  // True when reads may block on the file system.
  virtual bool MayBlock() = 0;
};
