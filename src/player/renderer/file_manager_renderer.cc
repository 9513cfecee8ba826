// The file store's path rule and file operations. Built into both processes: the web
// process serves cef.fs with them, the browser process resolves download and installer
// paths with the same rule. No V8 here (see file_manager_renderer_v8.cc).
#include "player/renderer/file_manager_renderer.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>

#include "common/encoding.h"
#include "common/logger.h"
#include "common/path.h"

namespace fs = std::filesystem;

namespace {

// Symbolic links followed on one path before it counts as a loop (and is refused).
constexpr int kMaxLinkHops = 40;

// U+FFFD in UTF-8: what a conversion puts where the text was ill-formed.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

std::mutex g_rootMutex;
std::atomic<bool> g_rootReady{false};
fs::path g_root;      // the campaigns folder, normal form, no trailing separator
fs::path g_realRoot;  // the same with every symbolic link on the way followed

bool isSlash(char c) {
  return c == '/' || c == '\\';
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool startsWithDrive(std::string_view text) {
  return text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':';
}

// Length of the root name that a page path opens with: a drive designator, a device
// prefix ("\\?\", "\\.\", "\??\") or a UNC server ("\\server").
size_t rootNameLength(std::string_view t) {
  if (t.size() < 2)
    return 0;
  if (startsWithDrive(t))
    return 2;
  if (isSlash(t[0]) && t.size() >= 4 && isSlash(t[3]) && (t.size() == 4 || !isSlash(t[4]))) {
    if ((isSlash(t[1]) && (t[2] == '?' || t[2] == '.')) || (t[1] == '?' && t[2] == '?'))
      return 3;
  }
  if (isSlash(t[0]) && isSlash(t[1]) && t.size() >= 3 && !isSlash(t[2])) {
    size_t next = 3;
    while (next < t.size() && !isSlash(t[next]))
      ++next;
    return next;
  }
  return 0;
}

// `start` (a real path) followed by the elements of `rest`, each symbolic link on the way
// replaced by its target, as the kernel would walk it; missing elements are taken as they
// are. Empty after too many links.
fs::path walkReal(fs::path start, std::string_view rest) {
  std::deque<std::string> elements;
  auto push = [&elements](std::string_view text, bool front) {
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
      size_t end = text.find('/', at);
      if (end == std::string_view::npos)
        end = text.size();
      if (end > at)
        parts.emplace_back(text.substr(at, end - at));
      at = end + 1;
    }
    if (front)
      elements.insert(elements.begin(), parts.begin(), parts.end());
    else
      elements.insert(elements.end(), parts.begin(), parts.end());
  };
  push(rest, false);
  fs::path current = std::move(start);
  int hops = 0;
  while (!elements.empty()) {
    std::string element = std::move(elements.front());
    elements.pop_front();
    if (element == ".")
      continue;
    if (element == "..") {
      current = current.parent_path();
      continue;
    }
    fs::path next = current / element;
    struct stat st;
    if (::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++hops > kMaxLinkHops)
        return {};
      std::error_code ec;
      fs::path target = fs::read_symlink(next, ec);
      if (ec)
        return {};
      const std::string& text = target.native();
      if (!text.empty() && text[0] == '/')
        current = "/";
      push(text, true);
      continue;
    }
    current = std::move(next);
  }
  return current;
}

// True when `path` is `root` or lies below it (byte-exact, case-sensitive).
bool within(const std::string& path, const std::string& root) {
  if (path == root)
    return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// The root and its real form; both stay unchanged once filled. False while there is none.
bool roots(const fs::path*& root, const fs::path*& realRoot) {
  if (!g_rootReady.load(std::memory_order_acquire) && FileManagerRenderer::getRoot().empty())
    return false;
  root = &g_root;
  realRoot = &g_realRoot;
  return true;
}

// True when `local`, a lexical path inside `root`, stays inside `realRoot` once the
// symbolic links on its way are followed; `real` gets that path.
bool staysInside(const std::string& local,
                 const fs::path& root,
                 const fs::path& realRoot,
                 fs::path& real) {
  real = walkReal(realRoot, std::string_view(local).substr(root.native().size()));
  return !real.empty() && within(real.native(), realRoot.native());
}

std::string errorText(int code) {
  return std::generic_category().message(code);
}

// The stat failures that only mean "not there".
bool isMissingError(int code) {
  return code == ENOENT || code == ENOTDIR || code == ENAMETOOLONG;
}

std::string pathText(const fs::path& path) {
  return path.string();
}

// Windows text-mode reading: CR LF pairs read as LF and a 0x1A byte ends the text.
std::string textModeContent(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\x1a')
      break;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
      continue;
    out.push_back(c);
  }
  return out;
}

// Copies one file to `target`; an existing target is a failure.
bool copyOneFile(const fs::path& from, const fs::path& target) {
  std::error_code ec;
  fs::copy_file(from, target, fs::copy_options::none, ec);
  if (ec) {
    LOG(WARNING) << "[FileManagerRenderer] Error calling copy " << ec.message() << pathText(from)
                 << "->" << pathText(target);
    return false;
  }
  return true;
}

// Makes way for moving `from` onto the existing `to` (its lstat in `toStat`) without
// losing it before the move can happen. A rename replaces a file by a file and an empty
// folder by a folder in one step, so those stay until the rename itself. Otherwise `to`
// (a file or an empty folder) is removed only when `from` exists, does not hold `to`,
// and, being a folder, lies on the same file system. False when `to` remains in the way:
// a folder with entries, or a move that cannot happen.
bool clearMoveDestination(const fs::path& from, const fs::path& to, const struct stat& toStat) {
  const bool toIsFolder = S_ISDIR(toStat.st_mode);
  std::error_code ec;
  if (toIsFolder && !fs::is_empty(to, ec))
    return false;
  struct stat fromStat;
  if (::lstat(from.c_str(), &fromStat) != 0)
    return false;
  const bool fromIsFolder = S_ISDIR(fromStat.st_mode);
  if (fromIsFolder == toIsFolder)
    return true;
  const std::string& fromText = from.native();
  const std::string& toText = to.native();
  if (toText.size() > fromText.size() && toText.compare(0, fromText.size(), fromText) == 0 &&
      toText[fromText.size()] == '/')
    return false;
  if (fromIsFolder && fromStat.st_dev != toStat.st_dev)
    return false;
  return fs::remove(to, ec);
}

}  // namespace

fs::path FileManagerRenderer::getRoot() {
  if (g_rootReady.load(std::memory_order_acquire))
    return g_root;
  std::lock_guard<std::mutex> lock(g_rootMutex);
  if (!g_rootReady.load(std::memory_order_relaxed)) {
    fs::path campaigns = Path::getCampaignsFolderPath();
    // Without the data folder the campaigns path comes back relative: no store then.
    if (!campaigns.is_absolute())
      return {};
    std::string text = campaigns.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
      text.pop_back();
    g_root = text;
    g_realRoot = walkReal("/", text);
    if (g_realRoot.empty())
      g_realRoot = g_root;
    g_rootReady.store(true, std::memory_order_release);
    LOG(INFO) << "[FileManagerRenderer] populated root with " << text;
  }
  return g_root;
}

fs::path FileManagerRenderer::resolveLocalPath(std::string_view pagePath) {
  const fs::path* root;
  const fs::path* realRoot;
  if (!roots(root, realRoot))
    return {};
  const std::string& rootText = root->native();
  std::string text = Encoding::toUtf8(Encoding::fromUtf8(pagePath));
  // The system would end the path at a NUL ("..\0x" would name the root's parent), and a
  // replaced character stands for text that was lost on the way: neither names a file.
  if (!isWholeName(text)) {
    LOG(WARNING) << "[FileManagerRenderer] resulting local path escapes root. Rejecting!" << text
                 << rootText;
    return {};
  }
  size_t at = rootNameLength(text);
  while (at < text.size() && isSlash(text[at]))
    ++at;
  std::string remainder = text.substr(at);
  for (char& c : remainder)
    if (c == '\\')
      c = '/';
  // A remainder that names a drive replaces the root, as path joining does; the
  // containment test below then refuses it.
  std::string joined = startsWithDrive(remainder) ? remainder : rootText + "/" + remainder;
  fs::path normal = fs::path(joined).lexically_normal();
  const std::string& normalText = normal.native();
  if (!within(normalText, rootText)) {
    LOG(WARNING) << "[FileManagerRenderer] resulting local path escapes root. Rejecting!"
                 << normalText << rootText;
    return {};
  }
  fs::path real;
  if (!staysInside(normalText, *root, *realRoot, real)) {
    LOG(WARNING) << "[FileManagerRenderer] resulting local path escapes root. Rejecting!"
                 << normalText << rootText << pathText(real);
    return {};
  }
  return normal;
}

bool FileManagerRenderer::isWholeName(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
         text.find(kReplacementCharacter) == std::string_view::npos;
}

bool FileManagerRenderer::isRoot(const fs::path& local) {
  const fs::path* root;
  const fs::path* realRoot;
  if (local.empty() || !roots(root, realRoot) || !within(local.native(), root->native()))
    return false;
  fs::path real;
  return !staysInside(local.native(), *root, *realRoot, real) ||
         real.native() == realRoot->native();
}

bool FileManagerRenderer::exists(std::string_view path) {
  fs::path local = resolveLocalPath(path);
  if (local.empty())
    return false;
  struct stat st;
  if (::stat(local.c_str(), &st) == 0)
    return true;
  int code = errno;
  if (!isMissingError(code))
    LOG(WARNING) << "[FileManagerRenderer] Error calling exists " << errorText(code);
  return false;
}

bool FileManagerRenderer::isDirectory(std::string_view path) {
  fs::path local = resolveLocalPath(path);
  if (local.empty()) {
    LOG(WARNING) << "[FileManagerRenderer] isDirectory rejected escaped path" << std::string(path);
    return false;
  }
  LOG(INFO) << "[FileManagerRenderer] isDirectory " << pathText(local);
  struct stat st;
  if (::stat(local.c_str(), &st) != 0) {
    LOG(WARNING) << "[FileManagerRenderer] Error calling isDirectory " << errorText(errno);
    return false;
  }
  return S_ISDIR(st.st_mode);
}

double FileManagerRenderer::fileSize(std::string_view path) {
  fs::path local = resolveLocalPath(path);
  if (local.empty()) {
    LOG(WARNING) << "[FileManagerRenderer] fileSize rejected escaped path" << std::string(path);
    return -1;
  }
  LOG(INFO) << "[FileManagerRenderer] fileSize " << pathText(local);
  struct stat st;
  if (::stat(local.c_str(), &st) != 0) {
    int code = errno;
    LOG(INFO) << "[FileManagerRenderer] fileSize does not exist or cannot check existence: "
              << errorText(isMissingError(code) ? 0 : code);
    return -1;
  }
  std::error_code ec;
  uintmax_t size = fs::file_size(local, ec);
  if (ec) {
    LOG(WARNING) << "[FileManagerRenderer] Error calling fileSize " << ec.message() << "exists"
                 << 1;
    return -1;
  }
  return static_cast<double>(size);
}

bool FileManagerRenderer::createFolder(std::string_view path) {
  fs::path local = resolveLocalPath(path);
  if (local.empty()) {
    LOG(WARNING) << "[FileManagerRenderer] createFolder rejected escaped path" << std::string(path);
    return false;
  }
  LOG(INFO) << "[FileManagerRenderer] createFolder " << pathText(local);
  std::error_code ec;
  fs::create_directories(local, ec);
  if (ec) {
    LOG(WARNING) << "[FileManagerRenderer] Error creating directories " << ec.message();
    return false;
  }
  return true;
}

bool FileManagerRenderer::deletePath(std::string_view path) {
  fs::path local = resolveLocalPath(path);
  if (local.empty()) {
    LOG(WARNING) << "[FileManagerRenderer] deletePath rejected escaped path" << std::string(path);
    return false;
  }
  LOG(INFO) << "[FileManagerRenderer] deletePath " << pathText(local);
  // Without its trailing separator a link is removed itself, not what it points at; the
  // empty page path ("root/") names the campaigns folder, removed with all it holds.
  std::string target = local.native();
  while (target.size() > 1 && target.back() == '/')
    target.pop_back();
  std::error_code ec;
  uintmax_t removed = fs::remove_all(target, ec);
  if (ec) {
    LOG(WARNING) << "[FileManagerRenderer] Error calling remove_all " << ec.message();
    return false;
  }
  return removed > 0;
}

bool FileManagerRenderer::copy(std::string_view source, std::string_view destination) {
  fs::path from = resolveLocalPath(source);
  fs::path to = resolveLocalPath(destination);
  if (from.empty() || to.empty()) {
    LOG(WARNING) << "[FileManagerRenderer] copy rejected escaped path" << std::string(source)
                 << std::string(destination);
    return false;
  }
  LOG(INFO) << "[FileManagerRenderer] copy " << pathText(from) << "->" << pathText(to);
  std::error_code ec;
  fs::file_status fromStatus = fs::status(from, ec);
  if (ec) {
    LOG(WARNING) << "[FileManagerRenderer] Error calling copy " << ec.message();
    return false;
  }
  fs::file_status toStatus = fs::status(to, ec);
  bool toIsFolder = !ec && fs::is_directory(toStatus);
  bool toExists = !ec && fs::exists(toStatus);
  if (!fs::is_directory(fromStatus)) {
    fs::path target = toIsFolder ? to / from.filename() : to;
    return copyOneFile(from, target);
  }
  if (toExists && !toIsFolder) {
    LOG(WARNING) << "[FileManagerRenderer] Error calling copy "
                 << std::make_error_code(std::errc::file_exists).message();
    return false;
  }
  if (!toExists) {
    fs::create_directory(to, ec);
    if (ec) {
      LOG(WARNING) << "[FileManagerRenderer] Error calling copy " << ec.message();
      return false;
    }
  }
  fs::directory_iterator it(from, ec);
  // The iterator's own error form: a folder whose reading fails part-way ends the copy.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code entryError;
    if (entry.is_directory(entryError))
      continue;
    // An entry that is a link out of the store is not copied into it.
    const fs::path* root;
    const fs::path* realRoot;
    fs::path real;
    if (!roots(root, realRoot) || !staysInside(entry.path().native(), *root, *realRoot, real)) {
      LOG(WARNING) << "[FileManagerRenderer] copy rejected escaped path" << pathText(entry.path())
                   << std::string(destination);
      return false;
    }
    if (!copyOneFile(entry.path(), to / entry.path().filename()))
      return false;
  }
  if (ec) {
    LOG(WARNING) << "[FileManagerRenderer] Error calling copy " << ec.message();
    return false;
  }
  return true;
}

bool FileManagerRenderer::move(std::string_view source, std::string_view destination) {
  fs::path from = resolveLocalPath(source);
  fs::path to = resolveLocalPath(destination);
  // Moving onto or away the campaigns folder would remove it: refused like an escape.
  if (from.empty() || to.empty() || isRoot(from) || isRoot(to)) {
    LOG(WARNING) << "[FileManagerRenderer] move rejected escaped path" << std::string(source)
                 << std::string(destination);
    return false;
  }
  LOG(INFO) << "[FileManagerRenderer] move " << pathText(from) << "->" << pathText(to);
  struct stat toStat;
  if (::lstat(to.c_str(), &toStat) == 0) {
    LOG(INFO) << "[FileManagerRenderer] destination exists trying to remove";
    if (!clearMoveDestination(from, to, toStat))
      LOG(WARNING) << "[FileManagerRenderer] removal failed";
  }
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec == std::errc::cross_device_link && fs::is_regular_file(from)) {
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec)
      fs::remove(from, ec);
  }
  if (ec) {
    LOG(WARNING) << "[FileManagerRenderer] Error moving " << ec.message();
    LOG(INFO) << "[FileManagerRenderer] source exists " << (exists(source) ? 1 : 0);
    LOG(INFO) << "[FileManagerRenderer] dest exists " << (exists(destination) ? 1 : 0);
    return false;
  }
  return true;
}

std::vector<std::string> FileManagerRenderer::list(std::string_view path) {
  std::vector<std::string> names;
  fs::path local = resolveLocalPath(path);
  if (local.empty()) {
    LOG(WARNING) << "[FileManagerRenderer] list rejected escaped path" << std::string(path);
    return names;
  }
  LOG(INFO) << "[FileManagerRenderer] list " << pathText(local);
  std::error_code ec;
  if (!fs::is_directory(local, ec))
    return names;
  fs::directory_iterator it(local, ec);
  if (ec)
    return names;
  // A folder whose enumeration fails part-way gives the entries read until then.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code statusError;
    fs::file_status status = it->status(statusError);
    if (statusError || !(fs::is_regular_file(status) || fs::is_directory(status)))
      continue;
    std::string name = it->path().filename().string();
    for (char& c : name)
      if (c == '\\')
        c = '/';
    names.push_back(std::move(name));
  }
  return names;
}

FileReadResult FileManagerRenderer::read(std::string_view path) {
  LOG(INFO) << "[FileManagerRenderer] read " << std::string(path);
  FileReadResult result;
  fs::path local = resolveLocalPath(path);
  if (local.empty()) {
    LOG(WARNING) << "[FileManagerRenderer] read rejected escaped path" << std::string(path);
    return result;
  }
  // Non-blocking, so that a FIFO in the store cannot stall the page.
  int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    LOG(WARNING) << "[FileManagerRenderer] read could not open the file" << std::string(path);
    return result;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    ::close(fd);
    LOG(WARNING) << "[FileManagerRenderer] read could not size file" << std::string(path);
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    LOG(WARNING) << "[FileManagerRenderer] read could not read file" << std::string(path);
    return result;
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      LOG(WARNING) << "[FileManagerRenderer] read could not read file" << std::string(path);
      return result;
    }
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  result.status = true;
  result.content = textModeContent(bytes);
  return result;
}
