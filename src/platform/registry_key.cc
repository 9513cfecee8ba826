// Keys and values of the registry store as rows of two tables: keys by their folded full
// path, values by key and folded name. Names are kept as their UTF-16 code units; the
// folded copies (ASCII letters lowered) make lookups case-insensitive.
#include "platform/registry_key.h"

#include <cstring>
#include <vector>

#include "platform/known_folders.h"
#include "platform/registry_connection.h"

namespace platform {
namespace {

std::u16string foldCase(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

// The components of a key path; empty when the path or any component is empty.
std::vector<std::u16string_view> splitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = path.find(u'\\', start);
    const std::u16string_view part = path.substr(start, end == path.npos ? path.npos : end - start);
    if (part.empty())
      return {};
    parts.push_back(part);
    if (end == path.npos)
      return parts;
    start = end + 1;
  }
}

void bindUnits(sqlite3_stmt* stmt, int index, std::u16string_view units) {
  // A null pointer would bind NULL, not an empty blob.
  const void* data = units.empty() ? static_cast<const void*>("") : units.data();
  sqlite3_bind_blob(stmt, index, data, static_cast<int>(units.size() * sizeof(char16_t)),
                    SQLITE_TRANSIENT);
}

std::u16string columnUnits(sqlite3_stmt* stmt, int column) {
  const int bytes = sqlite3_column_bytes(stmt, column);
  const void* data = sqlite3_column_blob(stmt, column);
  std::u16string units(static_cast<size_t>(bytes) / sizeof(char16_t), u'\0');
  if (data && !units.empty())
    memcpy(units.data(), data, units.size() * sizeof(char16_t));
  return units;
}

// Resets a statement (and drops its bindings) when the scope ends.
class StatementScope {
 public:
  explicit StatementScope(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementScope() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

int32_t exec(sqlite3* db, const char* sql) {
  return RegistryConnection::errorOf(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// The id of the key with folded path `fold`: kErrorSuccess, kErrorFileNotFound or a
// store error. The caller holds the connection's mutex.
int32_t findKey(RegistryConnection& c, std::u16string_view fold, int64_t* id) {
  int32_t error = kErrorSuccess;
  sqlite3_stmt* stmt = c.statement("SELECT id FROM keys WHERE fold = ?1", &error);
  if (!stmt)
    return error;
  StatementScope scope(stmt);
  bindUnits(stmt, 1, fold);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE)
    return kErrorFileNotFound;
  if (rc != SQLITE_ROW)
    return RegistryConnection::errorOf(rc);
  *id = sqlite3_column_int64(stmt, 0);
  return kErrorSuccess;
}

// Creates every missing key of `parts` inside one write transaction.
int32_t createPath(RegistryConnection& c,
                   const std::vector<std::u16string_view>& parts,
                   int64_t* id) {
  RegistryConnection::WriteLock writeLock = c.lockWrites();
  int32_t error = exec(c.db(), "BEGIN IMMEDIATE");
  if (error != kErrorSuccess)
    return error;
  int64_t parent = 0;
  std::u16string fold;
  for (const auto& part : parts) {
    if (!fold.empty())
      fold += u'\\';
    fold += foldCase(part);
    sqlite3_stmt* insert = c.statement(
        "INSERT INTO keys(parent, fold, name) VALUES(?1, ?2, ?3) ON CONFLICT(fold) DO NOTHING",
        &error);
    if (!insert)
      break;
    {
      StatementScope scope(insert);
      sqlite3_bind_int64(insert, 1, parent);
      bindUnits(insert, 2, fold);
      bindUnits(insert, 3, part);
      const int rc = sqlite3_step(insert);
      if (rc != SQLITE_DONE) {
        error = RegistryConnection::errorOf(rc);
        break;
      }
    }
    error = findKey(c, fold, &parent);
    if (error != kErrorSuccess)
      break;
  }
  if (error == kErrorSuccess)
    error = exec(c.db(), "COMMIT");
  if (error != kErrorSuccess) {
    exec(c.db(), "ROLLBACK");
    return error;
  }
  *id = parent;
  return kErrorSuccess;
}

std::u16string foldedPath(const std::vector<std::u16string_view>& parts) {
  std::u16string fold;
  for (const auto& part : parts) {
    if (!fold.empty())
      fold += u'\\';
    fold += foldCase(part);
  }
  return fold;
}

}  // namespace

RegistryKey::RegistryKey() = default;

RegistryKey::~RegistryKey() = default;

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : connection_(std::move(other.connection_)), id_(other.id_) {
  other.id_ = 0;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  connection_ = std::move(other.connection_);
  id_ = other.id_;
  other.id_ = 0;
  return *this;
}

std::filesystem::path RegistryKey::storePath() {
  const std::filesystem::path config = userConfigFolder();
  if (config.empty())
    return {};
  return config / "velkor-signage" / "registry.db";
}

void RegistryKey::close() {
  connection_.reset();
  id_ = 0;
}

int32_t RegistryKey::open(std::u16string_view path) {
  return openOrCreate(path, false);
}

int32_t RegistryKey::create(std::u16string_view path) {
  return openOrCreate(path, true);
}

int32_t RegistryKey::openOrCreate(std::u16string_view path, bool create) {
  close();
  const auto parts = splitPath(path);
  if (parts.empty())
    return kErrorInvalidParameter;
  int32_t error = kErrorSuccess;
  auto c = RegistryConnection::current(&error);
  if (!c)
    return error;
  std::lock_guard<std::mutex> lock(c->mutex());
  int64_t id = 0;
  error = findKey(*c, foldedPath(parts), &id);
  if (error == kErrorFileNotFound && create)
    error = createPath(*c, parts, &id);
  if (error != kErrorSuccess)
    return error;
  connection_ = std::move(c);
  id_ = id;
  return kErrorSuccess;
}

int32_t RegistryKey::deleteKey(std::u16string_view path) {
  const auto parts = splitPath(path);
  if (parts.empty())
    return kErrorInvalidParameter;
  int32_t error = kErrorSuccess;
  auto c = RegistryConnection::current(&error);
  if (!c)
    return error;
  std::lock_guard<std::mutex> lock(c->mutex());
  RegistryConnection::WriteLock writeLock = c->lockWrites();
  error = exec(c->db(), "BEGIN IMMEDIATE");
  if (error != kErrorSuccess)
    return error;
  int64_t id = 0;
  error = findKey(*c, foldedPath(parts), &id);
  if (error == kErrorSuccess) {
    sqlite3_stmt* child = c->statement("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1", &error);
    if (child) {
      StatementScope scope(child);
      sqlite3_bind_int64(child, 1, id);
      const int rc = sqlite3_step(child);
      if (rc == SQLITE_ROW)
        error = kErrorAccessDenied;
      else if (rc != SQLITE_DONE)
        error = RegistryConnection::errorOf(rc);
    }
  }
  for (const char* sql : {"DELETE FROM entries WHERE key = ?1", "DELETE FROM keys WHERE id = ?1"}) {
    if (error != kErrorSuccess)
      break;
    sqlite3_stmt* stmt = c->statement(sql, &error);
    if (!stmt)
      break;
    StatementScope scope(stmt);
    sqlite3_bind_int64(stmt, 1, id);
    error = RegistryConnection::errorOf(sqlite3_step(stmt));
  }
  if (error == kErrorSuccess)
    error = exec(c->db(), "COMMIT");
  if (error != kErrorSuccess)
    exec(c->db(), "ROLLBACK");
  return error;
}

int32_t RegistryKey::getValue(std::u16string_view name,
                              uint32_t typeMask,
                              uint32_t* type,
                              void* data,
                              uint32_t* size) const {
  if (!connection_)
    return kErrorInvalidHandle;
  if (!size)
    return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(connection_->mutex());
  int32_t error = kErrorSuccess;
  sqlite3_stmt* stmt =
      connection_->statement("SELECT type, data FROM entries WHERE key = ?1 AND fold = ?2", &error);
  if (!stmt)
    return error;
  StatementScope scope(stmt);
  sqlite3_bind_int64(stmt, 1, id_);
  bindUnits(stmt, 2, foldCase(name));
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE)
    return kErrorFileNotFound;
  if (rc != SQLITE_ROW)
    return RegistryConnection::errorOf(rc);

  const auto storedType = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
  const auto bytes = static_cast<uint32_t>(sqlite3_column_bytes(stmt, 1));
  const auto* stored = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 1));
  if (typeMask != kRegAnyType && !(typeMask & regTypeBit(storedType)))
    return kErrorUnsupportedType;
  if ((storedType == kRegDword && bytes != 4) || (storedType == kRegQword && bytes != 8))
    return kErrorDatatypeMismatch;

  uint32_t needed = bytes;
  const bool text = storedType == kRegSz || storedType == kRegExpandSz;
  const bool terminated =
      bytes >= sizeof(char16_t) && stored[bytes - 1] == 0 && stored[bytes - 2] == 0;
  if (text && !terminated)
    needed += sizeof(char16_t);
  if (type)
    *type = storedType;
  if (!data) {
    *size = needed;
    return kErrorSuccess;
  }
  if (*size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  auto* out = static_cast<unsigned char*>(data);
  if (bytes)
    memcpy(out, stored, bytes);
  if (needed > bytes)
    memset(out + bytes, 0, needed - bytes);
  *size = needed;
  return kErrorSuccess;
}

int32_t RegistryKey::setValue(std::u16string_view name,
                              uint32_t type,
                              const void* data,
                              uint32_t size) {
  if (!connection_)
    return kErrorInvalidHandle;
  if (!data && size)
    return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(connection_->mutex());
  int32_t error = kErrorSuccess;
  sqlite3_stmt* stmt = connection_->statement(
      "INSERT INTO entries(key, fold, name, type, data)"
      " SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM keys WHERE id = ?1)"
      " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
      &error);
  if (!stmt)
    return error;
  StatementScope scope(stmt);
  RegistryConnection::WriteLock writeLock = connection_->lockWrites();
  sqlite3_bind_int64(stmt, 1, id_);
  bindUnits(stmt, 2, foldCase(name));
  bindUnits(stmt, 3, name);
  sqlite3_bind_int64(stmt, 4, type);
  sqlite3_bind_blob(stmt, 5, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE)
    return RegistryConnection::errorOf(rc);
  return sqlite3_changes(connection_->db()) > 0 ? kErrorSuccess : kErrorKeyDeleted;
}

int32_t RegistryKey::deleteValue(std::u16string_view name) {
  if (!connection_)
    return kErrorInvalidHandle;
  std::lock_guard<std::mutex> lock(connection_->mutex());
  int32_t error = kErrorSuccess;
  sqlite3_stmt* stmt =
      connection_->statement("DELETE FROM entries WHERE key = ?1 AND fold = ?2", &error);
  if (!stmt)
    return error;
  StatementScope scope(stmt);
  RegistryConnection::WriteLock writeLock = connection_->lockWrites();
  sqlite3_bind_int64(stmt, 1, id_);
  bindUnits(stmt, 2, foldCase(name));
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE)
    return RegistryConnection::errorOf(rc);
  return sqlite3_changes(connection_->db()) > 0 ? kErrorSuccess : kErrorFileNotFound;
}

int32_t RegistryKey::enumValue(uint32_t index, std::u16string* name, uint32_t nameCapacity) const {
  if (!connection_)
    return kErrorInvalidHandle;
  if (!name)
    return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(connection_->mutex());
  int32_t error = kErrorSuccess;
  sqlite3_stmt* stmt = connection_->statement(
      "SELECT name FROM entries WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2", &error);
  if (!stmt)
    return error;
  StatementScope scope(stmt);
  sqlite3_bind_int64(stmt, 1, id_);
  sqlite3_bind_int64(stmt, 2, index);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE)
    return kErrorNoMoreItems;
  if (rc != SQLITE_ROW)
    return RegistryConnection::errorOf(rc);
  std::u16string found = columnUnits(stmt, 0);
  if (found.size() + 1 > nameCapacity)
    return kErrorMoreData;
  *name = std::move(found);
  return kErrorSuccess;
}

}  // namespace platform
