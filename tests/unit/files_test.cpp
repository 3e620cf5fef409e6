/*
 * Exercises the file helpers and the log writer against real files in a temporary directory made
 * for each test, with /proc and /dev/full supplying conditions an ordinary file cannot. The
 * helpers return a result that tests as true on success and carries an error text on failure, so
 * tests check both the outcome and what is left on disk. The atomic replacement gets the closest
 * look: content, mode, links and leftover temporary files are inspected after the call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "utils/files.hpp"
#include "utils/log.hpp"

namespace zq {
namespace {

using test::TempDir;

TEST(FileCopy, CopiesBytesAndTruncatesALongerDestination) {
  TempDir dir;
  // The explicit length keeps the NUL, which would otherwise end the string after "a". The old
  // destination is longer than these five bytes, so a copy that failed to truncate would leave a
  // visible tail.
  dir.Write("src", std::string("a\0b\r\n", 5));
  dir.Write("dst", "a much longer old content");
  ASSERT_TRUE(FileCopy(dir / "src", dir / "dst"));
  EXPECT_EQ(dir.Read("dst"), std::string("a\0b\r\n", 5));
}

TEST(FileCopy, OntoItselfLeavesTheFileIntact) {
  TempDir dir;
  dir.Write("config.ini", "[general]\r\n");
  ASSERT_TRUE(FileCopy(dir / "config.ini", dir / "config.ini"));
  // The same file under another spelling: comparing the path texts would miss that source and
  // destination match, and truncating the destination before reading would then empty the file.
  ASSERT_TRUE(FileCopy(dir / "config.ini", dir.path() + "./config.ini"));
  EXPECT_EQ(dir.Read("config.ini"), "[general]\r\n");
}

TEST(FileCopy, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  auto copied = FileCopy(dir.path(), dir / "out");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), dir.path() + " is not a regular file");

  auto missing = FileCopy(dir / "missing", dir / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "stat " + (dir / "missing") + ": No such file or directory");

  dir.Write("src", "x");
  auto unwritable = FileCopy(dir / "src", dir / "no/such/dir");
  ASSERT_FALSE(unwritable);
  EXPECT_NE(unwritable.error().find("No such file or directory"), std::string::npos);
}

TEST(FileHelpers, CreateAndOverlayWriteReplaceTheWholeContent) {
  TempDir dir;
  dir.Write("f", "old content");
  ASSERT_TRUE(CreateFile(dir / "f"));
  EXPECT_EQ(dir.Read("f"), "");
  ASSERT_TRUE(OverlayWriteFile(dir / "f", "new"));
  EXPECT_EQ(dir.Read("f"), "new");
  // An empty path counts as success for both helpers, unlike a path that cannot be written, such
  // as the directory below.
  EXPECT_TRUE(CreateFile(""));
  EXPECT_TRUE(OverlayWriteFile("", "ignored"));
  EXPECT_FALSE(OverlayWriteFile(dir.path(), "x"));
}

TEST(FileHelpers, ExistenceTests) {
  TempDir dir;
  // An empty file still exists. The two helpers differ on directories: FileExists turns them down
  // and IsExist accepts them.
  dir.Write("file", "");
  EXPECT_TRUE(FileExists(dir / "file"));
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir / "missing"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(IsExist(dir / "file"));
  EXPECT_TRUE(IsExist(dir.path()));
  EXPECT_FALSE(IsExist(dir / "missing"));
  EXPECT_FALSE(IsExist(""));
}

TEST(FileHelpers, CreateDirMakesParents) {
  TempDir dir;
  ASSERT_TRUE(CreateDir(dir / "a/b/c/"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  dir.Write("file", "");
  // A regular file stands where a parent directory is needed, so creation has to fail.
  EXPECT_FALSE(CreateDir(dir / "file/sub"));
}

TEST(ReplaceFileAtomically, WritesTheContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  dir.Write("config.ini", "old");
  ::chmod((dir / "config.ini").c_str(), 0640);
  ASSERT_TRUE(ReplaceFileAtomically(dir / "config.ini", "new content"));
  EXPECT_EQ(dir.Read("config.ini"), "new content");
  struct stat st{};
  ASSERT_EQ(::stat((dir / "config.ini").c_str(), &st), 0);
  // The mask drops the file type bits. The mode must be carried over on purpose, since the
  // replacement is a new file that would otherwise get its own permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int entries = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  // Only config.ini may remain; a forgotten temporary file would make this 2.
  EXPECT_EQ(entries, 1);
}

TEST(ReplaceFileAtomically, FailureLeavesTheOldContentAndNoTemporaryFile) {
  TempDir dir;
  // A non-empty directory under the target's name makes the replacement fail whatever the user's
  // permissions, and the file inside shows that nothing was disturbed.
  std::filesystem::create_directory(dir / "config.ini");
  dir.Write("config.ini/keep", "old");
  EXPECT_FALSE(ReplaceFileAtomically(dir / "config.ini", "new"));
  EXPECT_EQ(dir.Read("config.ini/keep"), "old");
  EXPECT_FALSE(ReplaceFileAtomically(dir / "missing/config.ini", "new"));
  int entries = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The one entry is the config.ini directory, so neither a temporary file nor the "missing"
  // directory was created by the failed calls.
  EXPECT_EQ(entries, 1);
}

// A config.ini kept elsewhere through symbolic links: every link stays as it was and the file
// they finally name takes the new content, its temporary file made and gone beside it.
TEST(ReplaceFileAtomically, WritesThroughSymbolicLinks) {
  struct Link {
    std::string name;    // in the test's directory
    std::string target;  // as stored in the link; "@" stands for the test's directory
  };
  struct Case {
    const char* what;
    std::vector<Link> links;  // the first is the one saved through
  };
  // The chain resolves from program/config.ini to links/one, then links/two, then store/real.ini.
  // Relative targets count from the directory holding the link, so "two" means links/two.
  const Case cases[] = {
      {"an absolute link", {{"config.ini", "@store/real.ini"}}},
      {"a relative link", {{"config.ini", "store/real.ini"}}},
      {"a relative link counted from its own directory",
       {{"program/config.ini", "../store/real.ini"}}},
      {"a chain of absolute and relative links",
       {{"program/config.ini", "../links/one"},
        {"links/one", "two"},
        {"links/two", "@store/real.ini"}}},
  };
  for (const Case& c : cases) {
    // Each layout runs twice, the second time with the final file absent, so the save has to
    // create it through the dangling links.
    for (bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dangling ? ", the file missing" : ""));
      TempDir dir;
      for (const char* sub : {"program", "links", "store"}) {
        std::filesystem::create_directory(dir / sub);
      }
      if (!dangling) dir.Write("store/real.ini", "old");
      // Expands "@" to the temporary directory's path, which already ends in a slash. The result
      // is used both to create the link and to check later that its stored text has not changed.
      auto stored = [&](const Link& link) {
        return link.target[0] == '@' ? dir.path() + link.target.substr(1) : link.target;
      };
      for (const Link& link : c.links) {
        std::filesystem::create_symlink(stored(link), dir / link.name);
      }

      ASSERT_TRUE(ReplaceFileAtomically(dir / c.links[0].name, "new content"));
      for (const Link& link : c.links) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir / link.name)) << link.name;
        // With an error code, a link that was replaced by a plain file shows up as a failed
        // comparison instead of an exception that ends the test.
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink(dir / link.name, error).string(), stored(link))
            << link.name;
      }
      EXPECT_EQ(dir.Read("store/real.ini"), "new content");
      EXPECT_EQ(dir.Read(c.links[0].name), "new content");
      std::vector<std::string> left;
      // The search covers the whole tree because a temporary file could have been left beside a
      // link as well as beside the real file.
      for (auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
          left.push_back(entry.path().string());
        }
      }
      // The message is evaluated only when the check fails, so left[0] is never read from an empty
      // vector.
      EXPECT_TRUE(left.empty()) << left[0];
    }
  }
}

TEST(ReplaceFileAtomically, RefusesALoopOfLinksAndWritesNothing) {
  TempDir dir;
  // The two links name each other, so following them never reaches a file.
  std::filesystem::create_symlink("b.ini", dir / "config.ini");
  std::filesystem::create_symlink("config.ini", dir / "b.ini");
  auto saved = ReplaceFileAtomically(dir / "config.ini", "new");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("Too many levels of symbolic links"), std::string::npos)
      << saved.error();
  int entries = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);
}

// The rename gives the path a file of its own: a second hard-linked name keeps the old content.
// Writing in place would keep the names together but lose the all-or-nothing replacement.
TEST(ReplaceFileAtomically, SplitsAHardLinkedFileFromItsOtherName) {
  TempDir dir;
  dir.Write("config.ini", "old");
  std::filesystem::create_hard_link(dir / "config.ini", dir / "other.ini");
  ASSERT_TRUE(ReplaceFileAtomically(dir / "config.ini", "new"));
  EXPECT_EQ(dir.Read("config.ini"), "new");
  EXPECT_EQ(dir.Read("other.ini"), "old");
  // The count was 2 while both names shared one file.
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "config.ini"), 1u);
}

TEST(ReadWholeFile, RefusesDirectoriesAndFilesOverTheLimit) {
  TempDir dir;
  dir.Write("big", std::string(100, 'x'));
  // The limit is inclusive: 100 bytes pass with a limit of 100 and fail with 99.
  EXPECT_EQ(ReadWholeFile(dir / "big", 100).value(), std::string(100, 'x'));
  EXPECT_FALSE(ReadWholeFile(dir / "big", 99));
  EXPECT_FALSE(ReadWholeFile(dir.path(), 100));
  EXPECT_FALSE(ReadWholeFile(dir / "missing", 100));
}

// A file whose size says nothing of its content (the kernel's files say 0) is read to its end,
// and still within the limit.
TEST(ReadWholeFile, ReadsPastTheSizeAFileTells) {
  auto status = ReadWholeFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_TRUE(status->ends_with("\n"));
  // The reported size of 0 is under this limit, so the refusal has to come from counting the bytes
  // actually read.
  EXPECT_FALSE(ReadWholeFile("/proc/self/status", 10));
}

// A FIFO nobody writes to is refused at once instead of waiting for a writer.
TEST(ReadWholeFile, RefusesAFifoWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto read = ReadWholeFile(dir / "fifo", 100);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("not a regular file"), std::string::npos);
}

// A full disk: the write fails with the system's reason, never as success.
TEST(FileHelpers, AFullDiskIsAnError) {
  auto written = OverlayWriteFile("/dev/full", "some content");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("No space left on device"), std::string::npos) << written.error();
  TempDir dir;
  dir.Write("source", std::string(1 << 16, 'x'));
  EXPECT_FALSE(FileCopy(dir / "source", "/dev/full"));
}

// Paths as users name their files: spaces, quotes, non-ASCII characters.
TEST(FilePaths, OddNamesWriteCopyAndReadBack) {
  TempDir dir;
  // A shell would split or expand several of these names; here they must be taken literally.
  for (std::string name : {"with space.txt", "quote'\"both\".ini", "配置 备份.ini", "-dash", "$(echo x)"}) {
    std::string path = dir / name;
    ASSERT_TRUE(OverlayWriteFile(path, "content\n")) << name;
    ASSERT_TRUE(FileCopy(path, path + ".copy")) << name;
    EXPECT_EQ(ReadWholeFile(path + ".copy", 100).value(), "content\n") << name;
  }
}

// Gives each test its own directory and a log aimed at a "cache" subdirectory that does not exist
// yet. The directory member must be declared before the log, because members are initialised in
// declaration order and the log's path is built from it.
class WriteLogTest : public ::testing::Test {
 protected:
  TempDir dir;
  LogFile log{dir.path() + "cache/"};
};

TEST_F(WriteLogTest, AppendsTabSeparatedLinesWithTheCallersLocation) {
  // This call and the line after it must stay adjacent: the expected number is __LINE__ - 1, so
  // anything inserted between them breaks the check below.
  log.WriteLog("first");
  const int line = __LINE__ - 1;
  log.WriteLog("two\nlines");
  std::string text = dir.Read("cache/log.txt");
  // "YYYY-MM-DD hh:mm:ss<TAB>file<TAB>line<TAB>message<CR><LF>"
  auto first_end = text.find("\r\n");
  ASSERT_NE(first_end, std::string::npos);
  std::string first = text.substr(0, first_end);
  // Guards the indexing that follows: the timestamp fills positions 0 to 18 and the tab sits at
  // 19.
  ASSERT_GE(first.size(), 20u);
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[10], ' ');
  EXPECT_EQ(first[13], ':');
  EXPECT_EQ(first[19], '\t');
  EXPECT_TRUE(first.ends_with("files_test.cpp\t" + std::to_string(line) + "\tfirst")) << first;
  // The newline inside the message is kept as it is, so only CR LF marks the end of a record.
  EXPECT_TRUE(text.ends_with("\ttwo\nlines\r\n"));
}

// The installed program logs into the user's state directory, which need not exist yet; the
// working directory plays no part.
TEST_F(WriteLogTest, TheLogDirectoryIsMadeOnDemandWhereverTheWorkingDirectoryIs) {
  std::filesystem::create_directory(dir / "elsewhere");
  // This changes the working directory of the whole process, so a log path wrongly taken as
  // relative would land under "elsewhere".
  std::filesystem::current_path(dir / "elsewhere");
  LogFile state(dir / "state/zelquarin/");
  state.WriteLog("elsewhere");
  EXPECT_TRUE(dir.Read("state/zelquarin/log.txt").ends_with("\telsewhere\r\n"));
  // The fixture's log object already exists but has written nothing, which shows that the
  // directory is made by the first write and not by the constructor.
  EXPECT_FALSE(std::filesystem::exists(dir / "cache"));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/cache"));
  log.WriteLog("here again");
  EXPECT_TRUE(dir.Read("cache/log.txt").ends_with("\there again\r\n"));
}

TEST_F(WriteLogTest, LosesTheLineSilentlyWhenCacheIsAFile) {
  // With a regular file named "cache", the log directory cannot be made. WriteLog must neither
  // throw nor overwrite that file.
  dir.Write("cache", "not a directory");
  log.WriteLog("lost");
  EXPECT_EQ(dir.Read("cache"), "not a directory");
}

}  // namespace
}  // namespace zq
