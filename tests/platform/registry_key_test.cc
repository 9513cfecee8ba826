// The registry store against its real SQLite file in the test's sandbox.
#include "platform/registry_key.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "support/file_text.h"
#include "support/test_env.h"

namespace {

using velkor::test::readFile;

using namespace platform;
namespace fs = std::filesystem;

// Points the store at a fresh folder for the rest of the test.
fs::path useFreshStore(const std::string& hint) {
  const fs::path config = velkor::test::makeTempDir(hint);
  // The setting outlasts the test that made it, so a test that needs a known store calls this
  // first. Changing the variable is enough to switch stores because storePath reads it at each
  // call.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  return RegistryKey::storePath();
}

// Creates the parent folder too, since a fresh store path has none yet, and replaces whatever the
// file held before.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Collects names by index until the first result other than success. An error therefore ends the
// list just as the real end does, and so would a name of 1024 units or more, because the limit
// counts the terminator.
std::vector<std::u16string> valueNames(const RegistryKey& key) {
  std::vector<std::u16string> names;
  std::u16string name;
  for (uint32_t i = 0; key.enumValue(i, &name, 1024) == kErrorSuccess; ++i)
    names.push_back(name);
  return names;
}

TEST(RegistryKeyTest, StorePathFollowsEnvironmentAtEachCall) {
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(RegistryKey::storePath(), fs::path("/somewhere/config/velkor-signage/registry.db"));
  // A relative path is treated as if the variable were unset, so both cases below end in the
  // .config folder under HOME.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  const fs::path home = getenv("HOME");
  EXPECT_EQ(RegistryKey::storePath(), home / ".config/velkor-signage/registry.db");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(RegistryKey::storePath(), home / ".config/velkor-signage/registry.db");
}

TEST(RegistryKeyTest, OpenFailsOnMissingKeyCreateMakesWholePath) {
  const fs::path file = useFreshStore("create");
  RegistryKey key;
  EXPECT_EQ(key.open(u"SOFTWARE\\Vendor\\App"), kErrorFileNotFound);
  EXPECT_FALSE(key.isOpen());
  ASSERT_EQ(key.create(u"SOFTWARE\\Vendor\\App"), kErrorSuccess);
  EXPECT_TRUE(key.isOpen());
  // One create call made the two parents as well, and the last path shows that lookup ignores
  // case.
  for (const char16_t* path : {u"SOFTWARE", u"SOFTWARE\\Vendor", u"software\\VENDOR\\app"}) {
    RegistryKey other;
    EXPECT_EQ(other.open(path), kErrorSuccess);
  }
  // The store is the user's alone.
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RegistryKeyTest, BadPathsAndClosedKeys) {
  useFreshStore("bad");
  RegistryKey key;
  // Each of these paths has an empty component: the whole path, the first, the last or the middle
  // one.
  for (const char16_t* path : {u"", u"\\A", u"A\\", u"A\\\\B"}) {
    EXPECT_EQ(key.open(path), kErrorInvalidParameter);
    EXPECT_EQ(key.create(path), kErrorInvalidParameter);
  }
  // The key is still closed here because every open and create above failed, so each operation
  // must report the handle before it looks at its other arguments.
  uint32_t size = 4;
  uint32_t data = 0;
  std::u16string name;
  EXPECT_EQ(key.getValue(u"x", kRegAnyType, nullptr, &data, &size), kErrorInvalidHandle);
  EXPECT_EQ(key.setValue(u"x", kRegDword, &data, 4), kErrorInvalidHandle);
  EXPECT_EQ(key.deleteValue(u"x"), kErrorInvalidHandle);
  EXPECT_EQ(key.enumValue(0, &name, 10), kErrorInvalidHandle);
}

TEST(RegistryKeyTest, TypedValuesRoundTripAndTypeFilter) {
  useFreshStore("types");
  RegistryKey key;
  ASSERT_EQ(key.create(u"K"), kErrorSuccess);
  const uint32_t dword = 0xFFFFFFFFu;
  const uint64_t qword = 0x0102030405060708ull;
  // The size passed for an array like this includes the terminator: "text" is 5 units, so 10
  // bytes.
  const char16_t sz[] = u"text";
  const char16_t expand[] = u"%HOME%/x";
  const unsigned char binary[] = {0, 1, 2, 0xFF};
  struct Case {
    const char16_t* name;
    uint32_t type;
    const void* data;
    uint32_t size;
  } cases[] = {
      {u"dword", kRegDword, &dword, 4},
      {u"qword", kRegQword, &qword, 8},
      {u"sz", kRegSz, sz, sizeof(sz)},
      {u"expand", kRegExpandSz, expand, sizeof(expand)},
      {u"binary", kRegBinary, binary, sizeof(binary)},
  };
  for (const auto& c : cases)
    ASSERT_EQ(key.setValue(c.name, c.type, c.data, c.size), kErrorSuccess);
  for (const auto& c : cases) {
    // Copies unit by unit into chars, which is enough because the names in the table are plain
    // ASCII.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    unsigned char buffer[64] = {};
    // The size goes in as the buffer's capacity and comes out as the value's size, so it has to be
    // set again before each read.
    uint32_t size = sizeof(buffer);
    uint32_t type = 0;
    ASSERT_EQ(key.getValue(c.name, kRegAnyType, &type, buffer, &size), kErrorSuccess);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.size);
    EXPECT_EQ(memcmp(buffer, c.data, c.size), 0);
    // Only the asked types are read.
    size = sizeof(buffer);
    // Picks a type that differs from the stored one, so the first mask must miss; the second mask
    // holds both types and must match.
    const uint32_t otherType = c.type == kRegSz ? kRegDword : kRegSz;
    EXPECT_EQ(key.getValue(c.name, regTypeBit(otherType), &type, buffer, &size),
              kErrorUnsupportedType);
    size = sizeof(buffer);
    EXPECT_EQ(
        key.getValue(c.name, regTypeBit(c.type) | regTypeBit(otherType), &type, buffer, &size),
        kErrorSuccess);
  }
  uint32_t size = 64;
  unsigned char buffer[64];
  EXPECT_EQ(key.getValue(u"missing", kRegAnyType, nullptr, buffer, &size), kErrorFileNotFound);
  // Replacing keeps one value and takes the new type.
  ASSERT_EQ(key.setValue(u"DWORD", kRegSz, sz, sizeof(sz)), kErrorSuccess);
  uint32_t type = 0;
  size = sizeof(buffer);
  ASSERT_EQ(key.getValue(u"dword", kRegAnyType, &type, buffer, &size), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  // "DWORD" replaced "dword" instead of adding a sixth value, so the count still equals that of
  // the table.
  EXPECT_EQ(valueNames(key).size(), std::size(cases));
}

TEST(RegistryKeyTest, BufferSizesMoreDataAndTerminators) {
  useFreshStore("sizes");
  RegistryKey key;
  ASSERT_EQ(key.create(u"K"), kErrorSuccess);
  // 1023 units and the terminator fill 2048 bytes exactly; 1024 need 2050.
  const std::u16string fits(1023, u'a'), tooLong(1024, u'b');
  ASSERT_EQ(key.setValue(u"fits", kRegSz, fits.c_str(), 2048), kErrorSuccess);
  ASSERT_EQ(key.setValue(u"long", kRegSz, tooLong.c_str(), 2050), kErrorSuccess);
  std::vector<char16_t> buffer(1024, u'\0');
  uint32_t size = 2048;
  EXPECT_EQ(key.getValue(u"fits", regTypeBit(kRegSz), nullptr, buffer.data(), &size),
            kErrorSuccess);
  EXPECT_EQ(size, 2048u);
  EXPECT_EQ(std::u16string(buffer.data()), fits);
  size = 2048;
  // Clears what the previous read left, so that a zero in the first unit proves that the failed
  // read wrote nothing.
  std::fill(buffer.begin(), buffer.end(), u'\0');
  EXPECT_EQ(key.getValue(u"long", regTypeBit(kRegSz), nullptr, buffer.data(), &size),
            kErrorMoreData);
  // The refused read still reports the size needed, which lets a caller grow its buffer and ask
  // again.
  EXPECT_EQ(size, 2050u);
  EXPECT_EQ(buffer[0], u'\0');  // untouched
  // A size query needs no buffer.
  size = 0;
  EXPECT_EQ(key.getValue(u"long", kRegAnyType, nullptr, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, 2050u);

  // A string stored without its terminator gets one, counted in the size.
  const char16_t bare[] = {u'h', u'i'};
  ASSERT_EQ(key.setValue(u"bare", kRegSz, bare, sizeof(bare)), kErrorSuccess);
  // Filled with x so that the terminator checked below must have been written by the read.
  char16_t out[3] = {u'x', u'x', u'x'};
  // Four bytes would hold the two stored units, but the added terminator raises the need to 6, so
  // this read must fail.
  size = 4;
  EXPECT_EQ(key.getValue(u"bare", regTypeBit(kRegSz), nullptr, out, &size), kErrorMoreData);
  EXPECT_EQ(size, 6u);
  size = 6;
  EXPECT_EQ(key.getValue(u"bare", regTypeBit(kRegSz), nullptr, out, &size), kErrorSuccess);
  EXPECT_EQ(std::u16string(out, 3), std::u16string(u"hi\0", 3));
  // An empty string value is the terminator alone.
  ASSERT_EQ(key.setValue(u"empty", kRegSz, nullptr, 0), kErrorSuccess);
  size = 0;
  EXPECT_EQ(key.getValue(u"empty", kRegAnyType, nullptr, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, 2u);

  // A DWORD or QWORD of another size is refused.
  const uint16_t shortValue = 7;
  // Storing a wrong size succeeds; the mismatch is found when the value is read. The 8-byte buffer
  // used below is large enough for either type, so its capacity cannot be the reason for the
  // refusal.
  ASSERT_EQ(key.setValue(u"shortDword", kRegDword, &shortValue, 2), kErrorSuccess);
  ASSERT_EQ(key.setValue(u"shortQword", kRegQword, &shortValue, 2), kErrorSuccess);
  uint64_t number = 0;
  size = 8;
  EXPECT_EQ(key.getValue(u"shortDword", kRegAnyType, nullptr, &number, &size),
            kErrorDatatypeMismatch);
  size = 8;
  EXPECT_EQ(key.getValue(u"shortQword", kRegAnyType, nullptr, &number, &size),
            kErrorDatatypeMismatch);
}

TEST(RegistryKeyTest, EnumerationShiftsAfterDeletesAndChecksNameBuffer) {
  useFreshStore("enum");
  RegistryKey key;
  ASSERT_EQ(key.create(u"K"), kErrorSuccess);
  const uint32_t one = 1;
  for (const char16_t* name : {u"Alpha", u"beta", u"gamma", u"delta"})
    ASSERT_EQ(key.setValue(name, kRegDword, &one, 4), kErrorSuccess);
  // Rewriting under another case keeps the first spelling and the place.
  ASSERT_EQ(key.setValue(u"ALPHA", kRegDword, &one, 4), kErrorSuccess);
  // Enumeration follows the order in which the values were first added, not the alphabet: gamma
  // comes before delta.
  EXPECT_EQ(valueNames(key), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma", u"delta"}));

  std::u16string name = u"unchanged";
  EXPECT_EQ(key.enumValue(0, &name, 5), kErrorMoreData);  // "Alpha" needs 6 with the terminator
  EXPECT_EQ(name, u"unchanged");
  EXPECT_EQ(key.enumValue(0, &name, 6), kErrorSuccess);
  EXPECT_EQ(name, u"Alpha");

  ASSERT_EQ(key.deleteValue(u"BETA"), kErrorSuccess);
  // Later values move down one place after a delete, so gamma takes over index 1. A loop that
  // deletes while counting upwards would skip values.
  EXPECT_EQ(key.enumValue(1, &name, 64), kErrorSuccess);
  EXPECT_EQ(name, u"gamma");
  EXPECT_EQ(key.enumValue(3, &name, 64), kErrorNoMoreItems);
  EXPECT_EQ(key.deleteValue(u"beta"), kErrorFileNotFound);
  ASSERT_EQ(key.setValue(u"beta", kRegDword, &one, 4), kErrorSuccess);
  // A value that was deleted and set again goes to the end, unlike one that is merely rewritten
  // and keeps its place.
  EXPECT_EQ(valueNames(key), (std::vector<std::u16string>{u"Alpha", u"gamma", u"delta", u"beta"}));
}

TEST(RegistryKeyTest, DeleteKey) {
  useFreshStore("delete");
  RegistryKey parent, child;
  ASSERT_EQ(child.create(u"A\\B"), kErrorSuccess);
  ASSERT_EQ(parent.open(u"A"), kErrorSuccess);
  const uint32_t one = 1;
  ASSERT_EQ(child.setValue(u"v", kRegDword, &one, 4), kErrorSuccess);
  // A key that still has a subkey cannot be deleted, so B has to go before A. Deleting does not
  // recurse.
  EXPECT_EQ(RegistryKey::deleteKey(u"A"), kErrorAccessDenied);
  EXPECT_EQ(RegistryKey::deleteKey(u"A\\C"), kErrorFileNotFound);
  EXPECT_EQ(RegistryKey::deleteKey(u"a\\b"), kErrorSuccess);
  // The open handle sees the key gone.
  uint32_t value = 0, size = 4;
  // The two directions report a deleted key differently: a read finds no value, while a write says
  // that the key itself is gone.
  EXPECT_EQ(child.getValue(u"v", kRegAnyType, nullptr, &value, &size), kErrorFileNotFound);
  EXPECT_EQ(child.setValue(u"v", kRegDword, &one, 4), kErrorKeyDeleted);
  RegistryKey reopened;
  EXPECT_EQ(reopened.open(u"A\\B"), kErrorFileNotFound);
  // Recreated, it holds no old values.
  ASSERT_EQ(reopened.create(u"A\\B"), kErrorSuccess);
  // Checks that deleting the key took its value v along; otherwise v could turn up again under the
  // new key.
  EXPECT_TRUE(valueNames(reopened).empty());
  EXPECT_EQ(RegistryKey::deleteKey(u"A"), kErrorAccessDenied);
}

TEST(RegistryKeyTest, FollowsStoreFileReplacedOnDisk) {
  const fs::path file = useFreshStore("replaced");
  const uint32_t one = 1, two = 2;
  {
    // The inner scope destroys this key before the files are removed, so no open handle is
    // involved in what follows.
    RegistryKey key;
    ASSERT_EQ(key.create(u"K"), kErrorSuccess);
    ASSERT_EQ(key.setValue(u"v", kRegDword, &one, 4), kErrorSuccess);
  }
  // The side files go together with the store, because a -wal belongs to the database it was
  // written for. Removing one that does not exist is no error here.
  for (const char* suffix : {"", "-wal", "-shm"})
    fs::remove(file.string() + suffix);
  RegistryKey key;
  // Anything still reading the removed file would find K here, since an unlinked file stays
  // readable through descriptors that are already open.
  EXPECT_EQ(key.open(u"K"), kErrorFileNotFound);
  ASSERT_EQ(key.create(u"K"), kErrorSuccess);
  ASSERT_EQ(key.setValue(u"v", kRegDword, &two, 4), kErrorSuccess);
  EXPECT_TRUE(fs::exists(file));
  // Another store folder is another store.
  useFreshStore("replaced-other");
  RegistryKey other;
  EXPECT_EQ(other.open(u"K"), kErrorFileNotFound);
}

TEST(RegistryKeyTest, DamagedStoreIsReportedAndKept) {
  // The formula gives the same bytes on every run. It starts with 13 and 151, so the data does not
  // begin like a SQLite file.
  std::string garbage(8192, '\0');
  for (size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  // The length is given because the 16th byte of the header is a NUL, at which a plain C string
  // would end.
  const std::string sqliteHeaderThenGarbage = std::string("SQLite format 3\0", 16) + garbage;
  struct Case {
    const char* name;
    std::string bytes;
    int32_t error;
  } cases[] = {
      {"text", "this is not a database, but it holds the user's data\n", kErrorRegistryCorrupt},
      {"garbage", garbage, kErrorRegistryCorrupt},
      {"header-then-garbage", sqliteHeaderThenGarbage, kErrorRegistryCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = useFreshStore(c.name);
    writeFile(file, c.bytes);
    RegistryKey key;
    EXPECT_EQ(key.open(u"K"), c.error);
    EXPECT_EQ(key.create(u"K"), c.error);
    EXPECT_EQ(RegistryKey::deleteKey(u"K"), c.error);
    EXPECT_FALSE(key.isOpen());
    // Reporting damage must not repair or replace the file: after open, create and delete it still
    // holds the same bytes.
    EXPECT_EQ(readFile(file), c.bytes);
  }
  // A folder where the file should be: the store cannot be opened at all.
  const fs::path file = useFreshStore("folder");
  fs::create_directories(file);
  RegistryKey key;
  // This differs from the corrupt result above: there is no file whose content could be judged.
  EXPECT_EQ(key.create(u"K"), kErrorRegistryIoFailed);
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(RegistryKeyTest, DamagedPagesOfAStoreAreReported) {
  const fs::path sound = useFreshStore("pages-sound");
  {
    RegistryKey key;
    ASSERT_EQ(key.create(u"K"), kErrorSuccess);
    const std::u16string text(500, u'x');
    for (int i = 0; i < 50; ++i) {
      // The last letter runs from A to r. Names ignore case, so the final 18 rounds (a to r)
      // rewrite the values of A to R, which leaves 32 values of 1002 bytes, about 32,000 in all
      // and well over the three pages required below.
      const std::u16string name = u"value" + std::u16string(1, char16_t(u'A' + i));
      ASSERT_EQ(key.setValue(name, kRegSz, text.c_str(), 1002), kErrorSuccess);
    }
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(sound.c_str(), &db), SQLITE_OK);
  // Moves everything from the -wal file into the store, so that reading the store file alone gives
  // the whole database.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  // A copy whose pages after the first (the tables) are overwritten.
  std::string bytes = readFile(sound);
  ASSERT_GT(bytes.size(), 4096u * 3);
  // The first 4096 bytes keep their content, so the file still starts as a SQLite database and the
  // damage shows only when later pages are read.
  for (size_t i = 4096; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 31 + 7) % 253);
  const fs::path damaged = useFreshStore("pages-damaged");
  writeFile(damaged, bytes);
  RegistryKey key;
  EXPECT_EQ(key.open(u"K"), kErrorRegistryCorrupt);
  EXPECT_EQ(key.create(u"K"), kErrorRegistryCorrupt);
  EXPECT_EQ(readFile(damaged), bytes);
}

// A store as a run leaves it: a writer process that ended without closing its
// connection, its last writes still in the "-wal" file beside the store.
fs::path storeLeftByARun(const std::string& hint) {
  fs::path file = useFreshStore(hint);
  const pid_t child = fork();
  if (child == 0) {
    RegistryKey key;
    // Runs in the child, where a failed gtest check would not reach the parent's results. Failures
    // travel as exit codes instead: 1 for the key, 2 for a value.
    if (key.create(u"K") != kErrorSuccess)
      _exit(1);
    const std::u16string text(300, u'v');
    for (int i = 0; i < 40; ++i) {
      const std::u16string name = u"value" + std::u16string(1, char16_t(u'A' + i));
      if (key.setValue(name, kRegSz, text.c_str(), 602) != kErrorSuccess)
        _exit(2);
    }
    // Unlike a return or exit, _exit runs no destructors or exit handlers. Nothing closes the
    // connection, so SQLite does not fold the -wal into the store and delete it, which the callers
    // depend on.
    _exit(0);
  }
  // Starts at -1, which does not read as a normal exit, so a failed waitpid is caught by the check
  // below.
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return file;
}

// The bytes of `path`, or nothing when there is no such file.
std::optional<std::string> contentsOf(const fs::path& path) {
  // Keeps a missing file apart from an empty one; a comparison of plain strings would take a
  // deleted file for an emptied one.
  if (!fs::exists(path))
    return std::nullopt;
  return readFile(path);
}

// A damaged store, with or without the -wal and -shm files of the run before, is never
// opened for writing: every call fails as damaged, and the three files stay as they were
// (no checkpoint into the store, no write into the -wal, no side file deleted).
TEST(RegistryKeyTest, DamagedStoreAndItsSideFilesStayByteForByte) {
  // A xorshift generator with a fixed seed, so that each run writes the same bytes. The seed must
  // not be zero, because zero stays zero under these shifts. Just the length of the input matters,
  // not its content.
  auto random = [](std::string bytes) {
    uint32_t state = 2463534242u;
    for (char& byte : bytes) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<char>(state);
    }
    return bytes;
  };
  auto half = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };
  // With no bytes left in the store, the side files are the only sign that it ever held data.
  auto empty = [](const std::string&) { return std::string(); };
  const struct {
    const char* name;
    std::function<std::string(std::string)> damage;
    bool keepSideFiles;
  } cases[] = {
      {"random-bytes-with-wal", random, true},
      {"half-with-wal", half, true},
      {"empty-with-wal", empty, true},
      {"random-bytes", random, false},
      {"half", half, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = storeLeftByARun(c.name);
    const fs::path wal = file.string() + "-wal";
    const fs::path shm = file.string() + "-shm";
    // Without a filled -wal the cases that keep it would prove nothing, so the setup itself is
    // checked first.
    ASSERT_GT(fs::file_size(wal), 0u);
    ASSERT_TRUE(fs::exists(shm));
    if (!c.keepSideFiles) {
      fs::remove(wal);
      fs::remove(shm);
    }
    const std::string damaged = c.damage(readFile(file));
    ASSERT_LT(damaged.size(), 1024u * 1024u);
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the size check and the snapshot.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    ASSERT_EQ(fs::file_size(file), damaged.size());
    // Taken after the damage and before the first call. Where the side files were removed, their
    // entries are empty, so a file that appears later counts as a change.
    const std::optional<std::string> before[] = {contentsOf(file), contentsOf(wal),
                                                 contentsOf(shm)};
    // The second round starts from whatever the first one left, and so catches a store that is
    // refused once and then accepted.
    for (int round = 0; round < 2; ++round) {
      RegistryKey key;
      EXPECT_EQ(key.open(u"K"), kErrorRegistryCorrupt);
      EXPECT_EQ(key.create(u"K"), kErrorRegistryCorrupt);
      EXPECT_FALSE(key.isOpen());
      EXPECT_EQ(RegistryKey::deleteKey(u"K"), kErrorRegistryCorrupt);
    }
    // Compared whole, reported by size: the files are tens of kilobytes.
    const std::optional<std::string> after[] = {contentsOf(file), contentsOf(wal), contentsOf(shm)};
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(after[i] == before[i])
          << i << ": " << (before[i] ? before[i]->size() : 0) << " bytes before, "
          << (after[i] ? std::to_string(after[i]->size()) : "no file") << " after";
    }
  }
}

// Makes a SQLite file with `sql` in the rollback-journal mode SQLite starts with.
void makeDatabase(const fs::path& file, const std::string& sql) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  // A failing ASSERT in a helper ends just the helper; the calling test goes on with the file as
  // it is.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

TEST(RegistryKeyTest, AnotherProgramsDatabaseIsCheckedBeforeAnythingIsWritten) {
  // These statements serve twice: with one table added they must be refused, and on their own they
  // must be accepted further down.
  const std::string storeTables =
      "CREATE TABLE keys( id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
      " fold BLOB NOT NULL UNIQUE, name BLOB NOT NULL);"
      "CREATE INDEX keys_parent ON keys(parent);"
      "CREATE TABLE entries( key INTEGER NOT NULL, fold BLOB NOT NULL, name BLOB NOT NULL,"
      " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));";
  struct Case {
    const char* name;
    std::string sql;
  } cases[] = {
      {"other-tables",
       "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT);"
       "INSERT INTO notes(text) VALUES ('somebody''s note');"},
      {"our-names-other-columns",
       "CREATE TABLE keys(a TEXT); CREATE TABLE entries(b TEXT);"
       "INSERT INTO keys VALUES ('kept');"},
      {"store-tables-and-more", storeTables + "CREATE TABLE extra(x);"},
      {"only-one-table",
       "CREATE TABLE keys( id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
       " fold BLOB NOT NULL UNIQUE, name BLOB NOT NULL);"},
  };
  for (const auto& c : cases) {
    // The cases cover foreign tables, the right table names with other columns, one table too many
    // and one too few. Matching names are therefore not enough for a file to count as a store.
    SCOPED_TRACE(c.name);
    const fs::path file = useFreshStore(c.name);
    makeDatabase(file, c.sql);
    // Read once makeDatabase has closed its connection, so the snapshot holds the finished file.
    const std::string bytes = readFile(file);
    RegistryKey key;
    EXPECT_EQ(key.open(u"K"), kErrorRegistryCorrupt);
    EXPECT_EQ(key.create(u"K"), kErrorRegistryCorrupt);
    EXPECT_EQ(RegistryKey::deleteKey(u"K"), kErrorRegistryCorrupt);
    // Not switched to WAL, no tables added: the file is as it was.
    EXPECT_EQ(readFile(file), bytes);
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
  }

  // A SQLite file with nothing in it yet becomes a store; so does one made from the very
  // statements of the store's tables.
  for (const std::string& sql : {std::string("PRAGMA user_version = 0;"), storeTables}) {
    SCOPED_TRACE(sql);
    const fs::path file = useFreshStore("empty-database");
    makeDatabase(file, sql);
    RegistryKey key;
    // For the first statement create has to add the missing tables; for the second it has to
    // accept those already there.
    ASSERT_EQ(key.create(u"K"), kErrorSuccess);
    const uint32_t one = 1;
    // Writing a value shows that the adopted file works as a store and was not merely opened.
    EXPECT_EQ(key.setValue(u"v", kRegDword, &one, 4), kErrorSuccess);
  }
}

}  // namespace
