// The two CefStreamReader forms: a POSIX file descriptor read in place, and a byte
// vector copied at creation.
#include "engine/browser/cef_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Both readers work from one position that Read advances and Seek moves: the kernel's file offset
// for a descriptor, an index into the vector for memory. The factories check their input before
// constructing, so a FileReader starts with an open descriptor of a regular file, which it owns
// and closes when its last reference goes.
class FileReader : public CefStreamReader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() override { close(fd_); }

  size_t Read(void* ptr, size_t size, size_t n) override {
    if (size == 0 || n == 0)
      return 0;
    const size_t wanted = size * n;
    size_t total = 0;
    auto* out = static_cast<char*>(ptr);
    while (total < wanted) {
      ssize_t got = ::read(fd_, out + total, wanted - total);
      // A signal can interrupt read before any byte arrives; that is a retry, not the end of the
      // file.
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      total += static_cast<size_t>(got);
    }
    // A partial trailing item is given back to the file.
    size_t rest = total % size;
    // With size 4 and 10 bytes read, rest is 2: the offset moves back by 2 and the result is 2
    // items, so the next Read starts at the third item.
    if (rest != 0)
      lseek(fd_, -static_cast<off_t>(rest), SEEK_CUR);
    return total / size;
  }

  int Seek(int64_t offset, int whence) override {
    return lseek(fd_, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
  }

  int64_t Tell() override { return lseek(fd_, 0, SEEK_CUR); }

  int Eof() override {
    // The size is asked for at each call, so a change in the file's length is noticed; a failing
    // fstat counts as the end.
    struct stat st;
    if (fstat(fd_, &st) != 0)
      return 1;
    return Tell() >= st.st_size;
  }

  bool MayBlock() override { return true; }

 private:
  int fd_;

  IMPLEMENT_REFCOUNTING(FileReader);
};

class DataReader : public CefStreamReader {
 public:
  DataReader(const void* data, size_t size)
      : bytes_(static_cast<const char*>(data), static_cast<const char*>(data) + size) {}

  size_t Read(void* ptr, size_t size, size_t n) override {
    if (size == 0)
      return 0;
    // The subtraction cannot wrap because position_ never passes the end. With 10 bytes, position
    // 4, size 4 and n 5, 6 / 4 gives 1 item; the position becomes 8 and the last 2 bytes stay
    // unread.
    size_t items = std::min(n, (bytes_.size() - position_) / size);
    std::copy_n(bytes_.data() + position_, items * size, static_cast<char*>(ptr));
    position_ += items * size;
    return items;
  }

  int Seek(int64_t offset, int whence) override {
    int64_t base = 0;
    switch (whence) {
      case SEEK_SET:
        break;
      case SEEK_CUR:
        base = static_cast<int64_t>(position_);
        break;
      case SEEK_END:
        base = static_cast<int64_t>(bytes_.size());
        break;
      default:
        return -1;
    }
    int64_t target = base + offset;
    if (target < 0)
      return -1;
    // Clamping keeps the bound that Read relies on: seeking to 15 in 10 bytes succeeds and lands
    // on 10.
    position_ = static_cast<size_t>(std::min<int64_t>(target, static_cast<int64_t>(bytes_.size())));
    return 0;
  }

  int64_t Tell() override { return static_cast<int64_t>(position_); }
  int Eof() override { return position_ >= bytes_.size(); }
  bool MayBlock() override { return false; }

 private:
  std::vector<char> bytes_;
  size_t position_ = 0;

  IMPLEMENT_REFCOUNTING(DataReader);
};

}  // namespace

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(const CefString& fileName) {
  // O_NONBLOCK: opening a FIFO (or a device) must not wait for a writer; such files are
  // refused right after.
  int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return nullptr;
  struct stat st;
  // The check looks at the open descriptor, not the path, so the file checked is the file that
  // will be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return new FileReader(fd);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(const void* data, size_t size) {
  if (size != 0 && data == nullptr)
    return nullptr;
  return new DataReader(data, size);
}
