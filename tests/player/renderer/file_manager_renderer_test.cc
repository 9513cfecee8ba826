// The file store on a real campaigns folder in the test's own data folder: the page-path
// rule (accepted forms and a table of escapes, lexical and through symbolic links) and
// each file operation with its results, refusals and log lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path.h"
#include "player/renderer/file_manager_renderer.h"
#include "support/file_text.h"
#include "support/log_mark.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using velkor::test::readFile;

constexpr char kEscape[] = "[FileManagerRenderer] resulting local path escapes root. Rejecting!";

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class FileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Path::getCampaignsFolderPath();
    fs::remove_all(root_);
    fs::create_directories(root_);
    outside_ = velkor::test::makeTempDir("outside");
    writeFile(outside_ / "secret.txt", "secret");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::remove_all(outside_, ec);
  }
  std::string rootText() const { return root_.lexically_normal().string(); }
  void link(const std::string& target, const std::string& name) {
    fs::create_directories((root_ / name).parent_path());
    fs::create_symlink(target, root_ / name);
  }

  fs::path root_;
  fs::path outside_;
};

TEST_F(FileStore, RootIsTheCampaignsFolderFromManyThreadsAtOnce) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = FileManagerRenderer::getRoot().string(); });
  for (std::thread& t : threads)
    t.join();
  for (const std::string& root : seen)
    EXPECT_EQ(root, rootText());
  EXPECT_EQ(rootText().back(), 's');  // no trailing separator
}

struct Accepted {
  const char* page;
  const char* local;  // below the root; "" is the root followed by "/"
};

void PrintTo(const Accepted& c, std::ostream* os) {
  *os << '"' << c.page << '"';
}

class FileStorePaths : public FileStore, public ::testing::WithParamInterface<Accepted> {};

TEST_P(FileStorePaths, ResolveBelowTheRoot) {
  velkor::test::LogMark mark;
  fs::path local = FileManagerRenderer::resolveLocalPath(GetParam().page);
  EXPECT_EQ(local.string(), rootText() + "/" + GetParam().local) << GetParam().page;
  EXPECT_FALSE(mark.has(kEscape));
}

INSTANTIATE_TEST_SUITE_P(Table,
                         FileStorePaths,
                         ::testing::Values(Accepted{"", ""},
                                           Accepted{"a/../b", "b"},
                                           Accepted{"a/./b//c/", "a/b/c/"},
                                           Accepted{"../campaigns/x", "x"},
                                           Accepted{"C:/Windows/x", "Windows/x"},
                                           Accepted{"/etc/x", "etc/x"},
                                           Accepted{"\\\\server\\share\\x", "share/x"},
                                           Accepted{"//./x", "x"},
                                           Accepted{"\\??\\x", "x"},
                                           Accepted{"a\\b", "a/b"},
                                           Accepted{"%2e%2e/x", "%2e%2e/x"},
                                           Accepted{"..%2fx", "..%2fx"},
                                           Accepted{"%252e%252e%252fx", "%252e%252e%252fx"},
                                           Accepted{"\xef\xbc\x8e\xef\xbc\x8e/x",
                                                    "\xef\xbc\x8e\xef\xbc\x8e/x"},
                                           Accepted{"....", "...."},
                                           Accepted{"sub/", "sub/"}));

// Page paths that are not whole text: a NUL (where the system would end the path), or
// U+FFFD, what a conversion leaves of a lone surrogate or of ill-formed UTF-8 (such as
// overlong spellings of "."). Refused, never taken for the shorter path in front.
TEST_F(FileStore, PathsThatAreNotWholeTextAreRefused) {
  const std::string pages[] = {std::string("\0", 1),       std::string("a.txt\0.bak", 10),
                               std::string("\0/tmp/x", 7), "\xef\xbf\xbd.jpg",
                               "photos/\xef\xbf\xbd",      "\xed\xb8\x80.jpg",
                               "\xc0\xae\xc0\xae/x",       "photos/\xff"};
  fs::create_directories(root_ / "photos");
  writeFile(root_ / "a.txt", "kept");
  for (const std::string& page : pages) {
    SCOPED_TRACE(testing::PrintToString(page));
    velkor::test::LogMark mark;
    EXPECT_TRUE(FileManagerRenderer::resolveLocalPath(page).empty());
    EXPECT_TRUE(mark.has(kEscape));
    EXPECT_FALSE(FileManagerRenderer::isWholeName(page));
    EXPECT_FALSE(FileManagerRenderer::deletePath(page));
    EXPECT_TRUE(fs::is_directory(root_ / "photos"));
    EXPECT_EQ(readFile(root_ / "a.txt"), "kept");
  }
  EXPECT_TRUE(FileManagerRenderer::isWholeName("photos/\xf0\x9f\x98\x80.jpg"));
  EXPECT_TRUE(FileManagerRenderer::isWholeName(""));
}

struct Attack {
  const char* name;
  std::string page;
};

void PrintTo(const Attack& c, std::ostream* os) {
  *os << c.name;
}

class FileStoreAttacks : public FileStore, public ::testing::WithParamInterface<Attack> {
 protected:
  void SetUp() override {
    FileStore::SetUp();
    fs::create_directories(root_ / "sub");
    link(outside_.string(), "out");                         // absolute, out of the folder
    link(outside_.string() + "/missing/file", "dangling");  // to nothing outside
    link("..", "up");                                       // relative, to the cache folder
    link("../..", "sub/back");                              // from a sub-folder
    link("loop", "loop");                                   // to itself
    link("chain2", "chain1");                               // through a second link
    link(outside_.string(), "chain2");
  }
};

TEST_P(FileStoreAttacks, AreRefusedWithTheEscapeLine) {
  velkor::test::LogMark mark;
  EXPECT_TRUE(FileManagerRenderer::resolveLocalPath(GetParam().page).empty()) << GetParam().page;
  EXPECT_TRUE(mark.has(kEscape));
  // Every operation reports its failure result and leaves the outside alone.
  EXPECT_FALSE(FileManagerRenderer::exists(GetParam().page));
  EXPECT_FALSE(FileManagerRenderer::deletePath(GetParam().page));
  EXPECT_FALSE(FileManagerRenderer::createFolder(GetParam().page + "/new"));
  EXPECT_FALSE(FileManagerRenderer::copy("sub", GetParam().page));
  EXPECT_EQ(FileManagerRenderer::fileSize(GetParam().page), -1);
  EXPECT_FALSE(FileManagerRenderer::read(GetParam().page).status);
  EXPECT_TRUE(FileManagerRenderer::list(GetParam().page).empty());
  EXPECT_EQ(readFile(outside_ / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_FALSE(fs::exists(outside_ / "missing"));
}

INSTANTIATE_TEST_SUITE_P(Table,
                         FileStoreAttacks,
                         ::testing::Values(Attack{"Parent", "../x"},
                                           Attack{"ParentBackslash", "..\\x"},
                                           Attack{"DeepParent", "a/../../x"},
                                           Attack{"ManyParents", "a/b/../../../../x"},
                                           Attack{"SlashParent", "/../x"},
                                           Attack{"DriveAfterSlash", "/C:/x"},
                                           Attack{"DeviceDrive", "\\\\?\\C:\\x"},
                                           Attack{"ParentOfParent", "../../Velkor Signage"},
                                           Attack{"NulAfterDots", std::string("..\0x", 4)},
                                           Attack{"NulInName", std::string("a\0/../../x", 10)},
                                           Attack{"LinkOut", "out"},
                                           Attack{"ThroughLinkOut", "out/secret.txt"},
                                           Attack{"DanglingLinkOut", "dangling"},
                                           Attack{"RelativeLinkUp", "up/campaigns/../x"},
                                           Attack{"LinkUpItself", "up"},
                                           Attack{"LinkFromSubFolder", "sub/back"},
                                           Attack{"LinkLoop", "loop"},
                                           Attack{"LinkChain", "chain1/secret.txt"}),
                         [](const ::testing::TestParamInfo<Attack>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FileStore, LinksThatStayInsideAreFollowed) {
  writeFile(root_ / "sub" / "f.txt", "inside");
  link("sub", "in");
  link(root_.string(), "self");
  EXPECT_EQ(FileManagerRenderer::resolveLocalPath("in/f.txt").string(), rootText() + "/in/f.txt");
  EXPECT_TRUE(FileManagerRenderer::exists("in/f.txt"));
  EXPECT_EQ(FileManagerRenderer::read("in/f.txt").content, "inside");
  EXPECT_TRUE(FileManagerRenderer::exists("self/sub/f.txt"));
}

TEST_F(FileStore, PathsOfTheRootRemoveTheCampaignsFolderWithAllItHolds) {
  for (const char* page : {"", "/", "sub/..", ".", "../campaigns"}) {
    fs::create_directories(root_);
    writeFile(root_ / "a.txt", "a");
    writeFile(root_ / "sub" / "deep" / "b.txt", "b");
    velkor::test::LogMark mark;
    EXPECT_TRUE(FileManagerRenderer::deletePath(page)) << page;
    EXPECT_FALSE(fs::exists(root_)) << page;
    EXPECT_FALSE(mark.has("rejected escaped path")) << page;
    EXPECT_FALSE(mark.has("Error calling remove_all")) << page;
  }
  // Nothing left to remove: false, without a warning.
  velkor::test::LogMark mark;
  EXPECT_FALSE(FileManagerRenderer::deletePath(""));
  EXPECT_FALSE(mark.has("Error calling remove_all"));
  // An empty campaigns folder is itself what is removed.
  fs::create_directories(root_);
  EXPECT_TRUE(FileManagerRenderer::deletePath(""));
  EXPECT_FALSE(fs::exists(root_));
  // The page can fill the store again.
  EXPECT_TRUE(FileManagerRenderer::createFolder("new"));
  EXPECT_TRUE(fs::is_directory(root_ / "new"));
}

TEST_F(FileStore, LinkToTheRootIsRemovedItself) {
  writeFile(root_ / "a.txt", "a");
  for (const char* page : {"self", "self/"}) {
    link(root_.string(), "self");
    EXPECT_TRUE(FileManagerRenderer::deletePath(page)) << page;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "self"))) << page;
    EXPECT_TRUE(fs::exists(root_ / "a.txt")) << page;
  }
}

TEST_F(FileStore, MoveNeverTakesTheCampaignsFolderItself) {
  writeFile(root_ / "a.txt", "a");
  fs::create_directories(root_ / "sub");
  link(root_.string(), "self");
  for (const char* page : {"", "/", "sub/..", ".", "self", "self/", "../campaigns"}) {
    velkor::test::LogMark mark;
    EXPECT_FALSE(FileManagerRenderer::move(page, "moved")) << page;
    EXPECT_FALSE(FileManagerRenderer::move("a.txt", page)) << page;
    EXPECT_TRUE(mark.has("[FileManagerRenderer] move rejected escaped path")) << page;
  }
  EXPECT_TRUE(fs::exists(root_ / "a.txt"));
  EXPECT_TRUE(fs::is_symlink(root_ / "self"));
  // The empty folder too: a move onto it would first remove it.
  fs::remove_all(root_);
  fs::create_directories(root_);
  EXPECT_FALSE(FileManagerRenderer::move("", ""));
  EXPECT_TRUE(fs::is_directory(root_));
}

TEST_F(FileStore, ExistsIsDirectoryAndFileSize) {
  writeFile(root_ / "five.txt", "12345");
  fs::create_directories(root_ / "dir");
  velkor::test::LogMark mark;
  EXPECT_TRUE(FileManagerRenderer::exists("five.txt"));
  EXPECT_TRUE(FileManagerRenderer::exists("dir"));
  EXPECT_FALSE(FileManagerRenderer::exists("missing"));
  EXPECT_FALSE(FileManagerRenderer::exists("five.txt/below"));
  EXPECT_FALSE(mark.has("Error calling exists"));

  EXPECT_TRUE(FileManagerRenderer::isDirectory("dir"));
  EXPECT_FALSE(FileManagerRenderer::isDirectory("five.txt"));
  EXPECT_FALSE(mark.has("[FileManagerRenderer] Error calling isDirectory "));
  EXPECT_FALSE(FileManagerRenderer::isDirectory("missing"));
  EXPECT_TRUE(
      mark.has("[FileManagerRenderer] Error calling isDirectory  No such file or directory"));

  EXPECT_EQ(FileManagerRenderer::fileSize("five.txt"), 5);
  velkor::test::LogMark missing;
  EXPECT_EQ(FileManagerRenderer::fileSize("missing"), -1);
  EXPECT_TRUE(missing.has(
      "[FileManagerRenderer] fileSize does not exist or cannot check existence:  Success"));
  velkor::test::LogMark refused;
  EXPECT_EQ(FileManagerRenderer::fileSize("../x"), -1);
  EXPECT_TRUE(refused.has("[FileManagerRenderer] fileSize rejected escaped path ../x"));
  velkor::test::LogMark folder;
  EXPECT_EQ(FileManagerRenderer::fileSize("dir"), -1);
  EXPECT_TRUE(folder.has("[FileManagerRenderer] Error calling fileSize "));
  EXPECT_TRUE(folder.has(" exists 1"));
}

TEST_F(FileStore, CreateFolderMakesParentsAndAcceptsAnExistingOne) {
  EXPECT_TRUE(FileManagerRenderer::createFolder("a/b/c"));
  EXPECT_TRUE(fs::is_directory(root_ / "a/b/c"));
  EXPECT_TRUE(FileManagerRenderer::createFolder("a/b/c"));
  EXPECT_TRUE(FileManagerRenderer::createFolder("d/e/"));
  EXPECT_TRUE(fs::is_directory(root_ / "d/e"));
  writeFile(root_ / "file", "x");
  velkor::test::LogMark mark;
  EXPECT_FALSE(FileManagerRenderer::createFolder("file"));
  EXPECT_FALSE(FileManagerRenderer::createFolder("file/below"));
  EXPECT_TRUE(mark.has("[FileManagerRenderer] Error creating directories "));
}

TEST_F(FileStore, RemoveIsRecursiveAndFalseForNothing) {
  writeFile(root_ / "tree/a/b.txt", "b");
  writeFile(root_ / "one.txt", "1");
  fs::create_directories(root_ / "kept");
  writeFile(root_ / "kept/k.txt", "k");
  link("kept", "tolink");
  velkor::test::LogMark mark;
  EXPECT_FALSE(FileManagerRenderer::deletePath("missing"));
  EXPECT_FALSE(mark.has("Error calling remove_all"));
  EXPECT_TRUE(FileManagerRenderer::deletePath("one.txt"));
  EXPECT_TRUE(FileManagerRenderer::deletePath("tree"));
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  // A link is removed, not what it points at.
  EXPECT_TRUE(FileManagerRenderer::deletePath("tolink"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tolink")));
  EXPECT_TRUE(fs::exists(root_ / "kept/k.txt"));
}

TEST_F(FileStore, CopyFilesAndFolders) {
  writeFile(root_ / "src.txt", "source");
  writeFile(root_ / "taken.txt", "taken");
  writeFile(root_ / "folder/one.txt", "1");
  writeFile(root_ / "folder/two.txt", "2");
  writeFile(root_ / "folder/inner/deep.txt", "deep");
  fs::create_directories(root_ / "into");

  EXPECT_TRUE(FileManagerRenderer::copy("src.txt", "copy.txt"));
  EXPECT_EQ(readFile(root_ / "copy.txt"), "source");
  velkor::test::LogMark taken;
  EXPECT_FALSE(FileManagerRenderer::copy("src.txt", "taken.txt"));
  EXPECT_EQ(readFile(root_ / "taken.txt"), "taken");
  EXPECT_TRUE(taken.has("[FileManagerRenderer] Error calling copy "));
  EXPECT_TRUE(FileManagerRenderer::copy("src.txt", "into"));
  EXPECT_EQ(readFile(root_ / "into/src.txt"), "source");
  EXPECT_FALSE(FileManagerRenderer::copy("missing", "m2"));

  EXPECT_TRUE(FileManagerRenderer::copy("folder", "folder2"));
  EXPECT_EQ(readFile(root_ / "folder2/one.txt"), "1");
  EXPECT_EQ(readFile(root_ / "folder2/two.txt"), "2");
  EXPECT_FALSE(fs::exists(root_ / "folder2/inner"));
  EXPECT_FALSE(FileManagerRenderer::copy("folder", "taken.txt"));
  // Into an existing folder that already holds one of the names: the copy fails there.
  EXPECT_FALSE(FileManagerRenderer::copy("folder", "folder2"));

  velkor::test::LogMark refused;
  EXPECT_FALSE(FileManagerRenderer::copy("../x", "y"));
  EXPECT_TRUE(refused.has("[FileManagerRenderer] copy rejected escaped path ../x y"));
}

TEST_F(FileStore, FolderCopyDoesNotBringInFilesThroughLinksOut) {
  writeFile(root_ / "folder/one.txt", "1");
  link((outside_ / "secret.txt").string(), "folder/secret.txt");
  EXPECT_FALSE(FileManagerRenderer::copy("folder", "copied"));
  EXPECT_FALSE(fs::exists(root_ / "copied/secret.txt"));
}

TEST_F(FileStore, MoveReplacesFilesButNotFullFolders) {
  writeFile(root_ / "a.txt", "a");
  writeFile(root_ / "b.txt", "b");
  EXPECT_TRUE(FileManagerRenderer::move("a.txt", "b.txt"));
  EXPECT_EQ(readFile(root_ / "b.txt"), "a");
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));

  writeFile(root_ / "full/x.txt", "x");
  velkor::test::LogMark mark;
  EXPECT_FALSE(FileManagerRenderer::move("b.txt", "full"));
  EXPECT_TRUE(mark.has("[FileManagerRenderer] destination exists trying to remove"));
  EXPECT_TRUE(mark.has("[FileManagerRenderer] removal failed"));
  EXPECT_TRUE(mark.has("[FileManagerRenderer] Error moving "));
  EXPECT_TRUE(mark.has("[FileManagerRenderer] source exists  1"));
  EXPECT_TRUE(mark.has("[FileManagerRenderer] dest exists  1"));
  EXPECT_EQ(readFile(root_ / "b.txt"), "a");

  fs::create_directories(root_ / "empty");
  EXPECT_TRUE(FileManagerRenderer::move("full", "empty"));
  EXPECT_EQ(readFile(root_ / "empty/x.txt"), "x");
  EXPECT_FALSE(FileManagerRenderer::move("missing", "other"));
  velkor::test::LogMark refused;
  EXPECT_FALSE(FileManagerRenderer::move("b.txt", "../b.txt"));
  EXPECT_TRUE(refused.has("[FileManagerRenderer] move rejected escaped path b.txt ../b.txt"));
  EXPECT_TRUE(fs::exists(root_ / "b.txt"));
}

// A move that cannot happen leaves the destination as it was; one that can replaces it.
struct MoveCase {
  const char* name;
  const char* source;  // "" for none
  bool sourceIsFolder;
  const char* destination;  // relative to the root
  bool destinationIsFolder;
  bool moved;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

class FileStoreMove : public FileStore, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(FileStoreMove, KeepsTheDestinationUntilTheMoveCanHappen) {
  const MoveCase& c = GetParam();
  auto make = [this](const std::string& name, bool folder, const std::string& mark) {
    if (folder)
      fs::create_directories(root_ / name);
    else
      writeFile(root_ / name, mark);
  };
  if (*c.source)
    make(c.source, c.sourceIsFolder, "source");
  make(c.destination, c.destinationIsFolder, "destination");
  const std::string source = *c.source ? c.source : "missing";
  velkor::test::LogMark mark;
  EXPECT_EQ(FileManagerRenderer::move(source, c.destination), c.moved);
  EXPECT_TRUE(mark.has("[FileManagerRenderer] destination exists trying to remove"));
  const fs::path destination = root_ / c.destination;
  if (c.moved) {
    EXPECT_FALSE(fs::exists(root_ / source));
    EXPECT_EQ(fs::is_directory(destination), c.sourceIsFolder);
    if (!c.sourceIsFolder) {
      EXPECT_EQ(readFile(destination), "source");
    }
    EXPECT_FALSE(mark.has("[FileManagerRenderer] removal failed"));
  } else {
    EXPECT_EQ(fs::is_directory(destination), c.destinationIsFolder);
    if (!c.destinationIsFolder) {
      EXPECT_EQ(readFile(destination), "destination");
    }
    EXPECT_TRUE(mark.has("[FileManagerRenderer] removal failed"));
    EXPECT_TRUE(mark.has("[FileManagerRenderer] Error moving "));
    EXPECT_TRUE(
        mark.has(std::string("[FileManagerRenderer] source exists  ") + (*c.source ? "1" : "0")));
    EXPECT_TRUE(mark.has("[FileManagerRenderer] dest exists  1"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    FileStoreMove,
    ::testing::Values(MoveCase{"MissingSourceOntoFile", "", false, "keep.txt", false, false},
                      MoveCase{"MissingSourceOntoEmptyFolder", "", false, "empty", true, false},
                      MoveCase{"FileOntoFile", "a.txt", false, "keep.txt", false, true},
                      MoveCase{"FileOntoEmptyFolder", "a.txt", false, "empty", true, true},
                      MoveCase{"FolderOntoFile", "dir", true, "keep.txt", false, true},
                      MoveCase{"FolderOntoEmptyFolder", "dir", true, "empty", true, true},
                      MoveCase{"FolderOntoFileInsideIt", "dir", true, "dir/keep.txt", false,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// The progress lines: the text, whose own trailing blank stays, then each value as an item
// with its blank before it.
TEST_F(FileStore, ProgressLinesKeepTheirTrailingBlank) {
  writeFile(root_ / "a.txt", "a");
  const std::string r = rootText();
  struct Line {
    std::function<void()> call;
    std::string text;
  };
  const Line lines[] = {
      {[] { FileManagerRenderer::isDirectory("a.txt"); },
       "[INFO] [FileManagerRenderer] isDirectory  " + r + "/a.txt"},
      {[] { FileManagerRenderer::fileSize("a.txt"); },
       "[INFO] [FileManagerRenderer] fileSize  " + r + "/a.txt"},
      {[] { FileManagerRenderer::createFolder("d"); },
       "[INFO] [FileManagerRenderer] createFolder  " + r + "/d"},
      {[] { FileManagerRenderer::copy("a.txt", "b.txt"); },
       "[INFO] [FileManagerRenderer] copy  " + r + "/a.txt -> " + r + "/b.txt"},
      {[] { FileManagerRenderer::move("b.txt", "c.txt"); },
       "[INFO] [FileManagerRenderer] move  " + r + "/b.txt -> " + r + "/c.txt"},
      {[] { FileManagerRenderer::list("d"); }, "[INFO] [FileManagerRenderer] list  " + r + "/d"},
      {[] { FileManagerRenderer::read("a.txt"); }, "[INFO] [FileManagerRenderer] read  a.txt"},
      {[] { FileManagerRenderer::deletePath("c.txt"); },
       "[INFO] [FileManagerRenderer] deletePath  " + r + "/c.txt"},
  };
  for (const Line& line : lines) {
    const size_t mark = velkor::test::logMark();
    line.call();
    const std::vector<std::string> written = velkor::test::logSince(mark);
    EXPECT_NE(std::find(written.begin(), written.end(), line.text), written.end())
        << line.text << "\n"
        << testing::PrintToString(written);
  }
  // Written once per process, by the first use of the root.
  bool populated = false;
  for (const LogEntry& entry : Logger::snapshot())
    populated =
        populated || entry.text.ends_with("[INFO] [FileManagerRenderer] populated root with  " + r);
  EXPECT_TRUE(populated);
}

TEST_F(FileStore, ListGivesFilesAndFoldersOnly) {
  writeFile(root_ / "a.txt", "a");
  writeFile(root_ / "dir/inner.txt", "i");
  link("nothing-there", "broken");
  link("dir", "dirlink");
  std::vector<std::string> names = FileManagerRenderer::list("");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dir", "dirlink"}));
  EXPECT_EQ(FileManagerRenderer::list("dir"), std::vector<std::string>{"inner.txt"});
  EXPECT_TRUE(FileManagerRenderer::list("a.txt").empty());
  EXPECT_TRUE(FileManagerRenderer::list("missing").empty());
  velkor::test::LogMark refused;
  EXPECT_TRUE(FileManagerRenderer::list("..").empty());
  EXPECT_TRUE(refused.has("[FileManagerRenderer] list rejected escaped path .."));
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::string content;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class FileStoreRead : public FileStore, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FileStoreRead, ReadsAsTextMode) {
  writeFile(root_ / "f.txt", GetParam().bytes);
  FileReadResult result = FileManagerRenderer::read("f.txt");
  EXPECT_TRUE(result.status);
  EXPECT_EQ(result.content, GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    FileStoreRead,
    ::testing::Values(ReadCase{"Plain", "hello\n", "hello\n"},
                      ReadCase{"CrLf", "one\r\ntwo\r\n", "one\ntwo\n"},
                      ReadCase{"LoneCr", "a\rb\r", "a\rb\r"},
                      ReadCase{"EndOfFileByte",
                               std::string("before\x1a"
                                           "after",
                                           12),
                               "before"},
                      ReadCase{"Empty", "", ""},
                      ReadCase{"Utf8", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(FileStore, ReadFailures) {
  fs::create_directories(root_ / "dir");
  velkor::test::LogMark mark;
  FileReadResult missing = FileManagerRenderer::read("missing.txt");
  EXPECT_FALSE(missing.status);
  EXPECT_TRUE(missing.content.empty());
  EXPECT_TRUE(mark.has("[FileManagerRenderer] read could not open the file missing.txt"));
  EXPECT_FALSE(FileManagerRenderer::read("dir").status);
  EXPECT_TRUE(mark.has("[FileManagerRenderer] read could not read file dir"));
  EXPECT_FALSE(FileManagerRenderer::read("../x").status);
  EXPECT_TRUE(mark.has("[FileManagerRenderer] read rejected escaped path ../x"));
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(FileManagerRenderer::read("fifo").status);
}

}  // namespace
