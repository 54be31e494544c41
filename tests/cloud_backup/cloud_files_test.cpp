// The backup-folder commands against a real temporary directory: one row per
// behaviour, with the exact texts the interface receives.
#include "cloud_backup/cloud_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testing_support::entry_count;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
namespace fs = std::filesystem;
using namespace cloud_backup;

// Outcomes as one comparable text: "ok", "true"/"false", "text:<value>" or
// "error:<text>".
std::string outcome(const util::Status& s) { return s.ok() ? "ok" : "error:" + s.error(); }
// The "text:" prefix keeps a successful read apart from the other outcomes, so an empty file gives
// "text:" and can't be mistaken for an "ok" or for a missing answer.
std::string outcome(const util::Result<std::string>& r) { return r.ok() ? "text:" + *r : "error:" + r.error(); }
// An existence question has no error form: a relative path or one with an inner NUL must simply
// give "false". In ExistsPathWithNul the file f is there, so a call that cut the path at the NUL
// would find it and answer "true".
std::string outcome(bool b) { return b ? "true" : "false"; }

// Rows fill this struct by position, so the order of the fields is part of the table. Behaves runs
// arrange, act and check in that order on one fresh directory, and nothing carries over from one
// row to the next.
struct Case {
  std::string name;
  // Called without a test for emptiness, so a row that needs no files passes no_arrange rather
  // than an empty function.
  std::function<void(const TempDir&)> arrange;
  std::function<std::string(const TempDir&)> act;
  // Just the first "{d}" is replaced, so a text that names the directory twice would need a change
  // in Behaves.
  std::string expected;  // "{d}" stands for the test directory
  // Looks at what is left on disk, which the returned text can't show. The empty default lets a
  // row end after its expected text.
  std::function<void(const TempDir&)> check = {};
};

void no_arrange(const TempDir&) {}

// The rows are built when the tests are registered, before any test directory exists. They
// therefore hold functions that take the directory later, not finished paths.
std::vector<Case> cases() {
  // The explicit length is needed because the first byte is NUL and a plain C string would end
  // there, empty. The bytes 0xff and 0xfe are not valid UTF-8, so a copy that treated the file as
  // text would fail or change them. Rows that use this value capture it by copy, since it is gone
  // once cases() returns.
  const std::string binary("\x00\x01\xff\xfe invoice.db \x00", 16);
  return {
      // cloud_path_exists
      {"ExistsDirectory", [](auto& d) { fs::create_directory(d / "dir"); },
       [](auto& d) { return outcome(cloud_path_exists(d / "dir")); }, "true"},
      {"ExistsFile", [](auto& d) { write_bytes(d / "f", "x"); },
       [](auto& d) { return outcome(cloud_path_exists(d / "f")); }, "true"},
      {"ExistsMissing", no_arrange, [](auto& d) { return outcome(cloud_path_exists(d / "nope")); }, "false"},
      {"ExistsBelowMissingDirectory", no_arrange,
       [](auto& d) { return outcome(cloud_path_exists(d / "no/such/dir/file")); }, "false"},
      {"ExistsBelowAFile", [](auto& d) { write_bytes(d / "f", "x"); },
       [](auto& d) { return outcome(cloud_path_exists(d / "f/child")); }, "false"},
      {"ExistsRelativePath", no_arrange, [](auto&) { return outcome(cloud_path_exists("relative")); }, "false"},
      {"ExistsPathWithNul", [](auto& d) { write_bytes(d / "f", "x"); },
       [](auto& d) { return outcome(cloud_path_exists(d / std::string("f\0/x", 4))); }, "false"},

      // cloud_mkdir
      {"MkdirCreatesParents", no_arrange, [](auto& d) { return outcome(cloud_mkdir(d / "a/b/c")); }, "ok",
       [](auto& d) { EXPECT_TRUE(fs::is_directory(d / "a/b/c")); }},
      {"MkdirExistingDirectory", [](auto& d) { fs::create_directory(d / "dir"); },
       [](auto& d) { return outcome(cloud_mkdir(d / "dir")); }, "ok"},
      {"MkdirTrailingSlash", no_arrange, [](auto& d) { return outcome(cloud_mkdir(d / "x/y/")); }, "ok",
       [](auto& d) { EXPECT_TRUE(fs::is_directory(d / "x/y")); }},
      {"MkdirOverAFile", [](auto& d) { write_bytes(d / "f", "x"); },
       [](auto& d) { return outcome(cloud_mkdir(d / "f")); },
       "error:Failed to create directory: File exists (os error 17)"},
      {"MkdirRelativePath", no_arrange, [](auto&) { return outcome(cloud_mkdir("PembrixInvoice")); },
       "error:Failed to create directory: path must be absolute"},

      // cloud_read_text_file
      {"ReadText", [](auto& d) { write_bytes(d / "meta.json", "{\n  \"deviceId\": \"äö€😀\"\n}"); },
       [](auto& d) { return outcome(cloud_read_text_file(d / "meta.json")); },
       "text:{\n  \"deviceId\": \"äö€😀\"\n}"},
      {"ReadEmptyFile", [](auto& d) { write_bytes(d / "empty", ""); },
       [](auto& d) { return outcome(cloud_read_text_file(d / "empty")); }, "text:"},
      {"ReadNotUtf8", [](auto& d) { write_bytes(d / "bin", "ok\xff\xfe"); },
       [](auto& d) { return outcome(cloud_read_text_file(d / "bin")); },
       "error:Failed to read file: stream did not contain valid UTF-8"},
      {"ReadMissing", no_arrange, [](auto& d) { return outcome(cloud_read_text_file(d / "nope")); },
       "error:Failed to read file: No such file or directory (os error 2)"},
      {"ReadDirectory", [](auto& d) { fs::create_directory(d / "dir"); },
       [](auto& d) { return outcome(cloud_read_text_file(d / "dir")); },
       "error:Failed to read file: Is a directory (os error 21)"},
      {"ReadRelativePath", no_arrange, [](auto&) { return outcome(cloud_read_text_file("meta.json")); },
       "error:Failed to read file: path must be absolute"},

      // cloud_write_text_file
      {"WriteCreatesMissingDirectories", no_arrange,
       [](auto& d) { return outcome(cloud_write_text_file(d / "a/b/meta.json", "{}")); }, "ok",
       [](auto& d) { EXPECT_EQ(read_bytes(d / "a/b/meta.json"), "{}"); }},
      {"WriteEmptyText", no_arrange, [](auto& d) { return outcome(cloud_write_text_file(d / "empty", "")); }, "ok",
       [](auto& d) {
         // Writing empty text must still create the file, so its presence is checked apart from
         // its size.
         EXPECT_TRUE(fs::is_regular_file(d / "empty"));
         EXPECT_EQ(fs::file_size(d / "empty"), 0u);
       }},
      {"WriteReplacesWholeContent", [](auto& d) { write_bytes(d / "f", std::string(10000, 'o')); },
       [](auto& d) { return outcome(cloud_write_text_file(d / "f", "new")); }, "ok",
       [](auto& d) {
         // The old content is 10000 bytes and the new one 3, so a write that didn't cut the file
         // would leave 9997 old bytes behind "new" and fail here.
         EXPECT_EQ(read_bytes(d / "f"), "new");
         EXPECT_EQ(entry_count(d.path()), 1u) << "no temporary file is left beside the target";
       }},
      {"WriteParentIsAFile", [](auto& d) { write_bytes(d / "f", "x"); },
       [](auto& d) { return outcome(cloud_write_text_file(d / "f/meta.json", "{}")); },
       "error:Failed to create destination directory: File exists (os error 17)"},
      {"WriteOntoADirectory", [](auto& d) { fs::create_directory(d / "dir"); },
       [](auto& d) { return outcome(cloud_write_text_file(d / "dir", "x")); },
       "error:Failed to write file: Is a directory (os error 21)"},
      {"WriteTrailingSlash", no_arrange, [](auto& d) { return outcome(cloud_write_text_file(d / "x/", "x")); },
       "error:Failed to write file: Is a directory (os error 21)"},
      {"WriteRelativePath", no_arrange, [](auto&) { return outcome(cloud_write_text_file("meta.json", "{}")); },
       "error:Failed to write file: path must be absolute",
       [](auto&) { EXPECT_FALSE(fs::exists("meta.json")); }},
      {"WritePathWithNul", no_arrange,
       [](auto& d) { return outcome(cloud_write_text_file(d / std::string("a\0b", 3), "x")); },
       "error:Failed to write file: path must not contain NUL bytes",
       [](auto& d) { EXPECT_EQ(entry_count(d.path()), 0u); }},
      {"WriteThroughSymlinkKeepsTheLink",
       [](auto& d) {
         write_bytes(d / "real", "old");
         fs::create_symlink(d / "real", d / "link");
       },
       [](auto& d) { return outcome(cloud_write_text_file(d / "link", "new")); }, "ok",
       [](auto& d) {
         // Renaming a finished temporary file over the link itself would turn it into a regular
         // file. is_symlink looks at the link without following it, and the next check shows that
         // the new text reached the file behind it.
         EXPECT_TRUE(fs::is_symlink(d / "link"));
         EXPECT_EQ(read_bytes(d / "real"), "new");
       }},
      {"WriteKeepsPermissions",
       [](auto& d) {
         // The file has to exist before its mode can be set. Mode 0640 differs from the 0644 a new
         // file gets under the common umask 022, so a replacement that forgot the old mode would
         // show.
         write_bytes(d / "f", "old");
         ::chmod((d / "f").c_str(), 0640);
       },
       [](auto& d) { return outcome(cloud_write_text_file(d / "f", "new")); }, "ok",
       [](auto& d) {
         struct stat st {};
         // A failed assertion leaves just this lambda, which is enough to keep the zeroed st from
         // being compared.
         ASSERT_EQ(::stat((d / "f").c_str(), &st), 0);
         // st_mode also carries the file type, so a regular file reads 0100640; the mask 07777
         // leaves 0640 and would still show a set-user-ID, set-group-ID or sticky bit.
         EXPECT_EQ(st.st_mode & 07777, 0640u);
       }},

      // cloud_copy_file
      {"CopyMissingSource", no_arrange,
       [](auto& d) { return outcome(cloud_copy_file(d / "nope", d / "out/invoice.db")); },
       "error:Source file does not exist: {d}/nope",
       [](auto& d) { EXPECT_FALSE(fs::exists(d / "out")) << "the destination folder is not created"; }},
      {"CopyMissingSourceLeavesDestination", [](auto& d) { write_bytes(d / "dest", "keep"); },
       [](auto& d) { return outcome(cloud_copy_file(d / "nope", d / "dest")); },
       "error:Source file does not exist: {d}/nope", [](auto& d) { EXPECT_EQ(read_bytes(d / "dest"), "keep"); }},
      {"CopySourceIsADirectory", [](auto& d) { fs::create_directory(d / "dir"); },
       [](auto& d) { return outcome(cloud_copy_file(d / "dir", d / "dest")); },
       "error:Failed to read source: Is a directory (os error 21)",
       [](auto& d) { EXPECT_FALSE(fs::exists(d / "dest")); }},
      {"CopyIntoMissingFolder", [binary](auto& d) { write_bytes(d / "invoice.db", binary); },
       [](auto& d) { return outcome(cloud_copy_file(d / "invoice.db", d / "Dropbox/PembrixInvoice/invoice.db")); },
       "ok",
       [binary](auto& d) { EXPECT_EQ(read_bytes(d / "Dropbox/PembrixInvoice/invoice.db"), binary); }},
      {"CopyReplacesExistingDestination",
       [](auto& d) {
         write_bytes(d / "src", "short");
         // Far longer than the 5 bytes of the source, so any tail of the old destination left
         // after the copy would show.
         write_bytes(d / "dest", std::string(5000, 'x'));
       },
       [](auto& d) { return outcome(cloud_copy_file(d / "src", d / "dest")); }, "ok",
       [](auto& d) { EXPECT_EQ(read_bytes(d / "dest"), "short"); }},
      {"CopyOntoItself", [binary](auto& d) { write_bytes(d / "invoice.db", binary); },
       [](auto& d) { return outcome(cloud_copy_file(d / "invoice.db", d / "invoice.db")); }, "ok",
       [binary](auto& d) {
         // Opening the destination with truncation before reading the source would empty the file
         // here, as both are the same one. The entry count then shows that no helper file stays
         // beside it.
         EXPECT_EQ(read_bytes(d / "invoice.db"), binary);
         EXPECT_EQ(entry_count(d.path()), 1u);
       }},
      {"CopyOntoADirectory",
       [](auto& d) {
         write_bytes(d / "src", "x");
         fs::create_directory(d / "dir");
       },
       [](auto& d) { return outcome(cloud_copy_file(d / "src", d / "dir")); },
       "error:Failed to open destination: Is a directory (os error 21)"},
      {"CopyDestinationParentIsAFile", [](auto& d) { write_bytes(d / "src", "x"); },
       [](auto& d) { return outcome(cloud_copy_file(d / "src", d / "src/dest")); },
       "error:Failed to create destination directory: File exists (os error 17)"},
      {"CopyRelativeSource", no_arrange, [](auto& d) { return outcome(cloud_copy_file("invoice.db", d / "dest")); },
       "error:Failed to read source: path must be absolute"},
      {"CopyRelativeDestination", [](auto& d) { write_bytes(d / "src", "x"); },
       [](auto& d) { return outcome(cloud_copy_file(d / "src", "invoice.db")); },
       "error:Failed to open destination: path must be absolute",
       [](auto&) { EXPECT_FALSE(fs::exists("invoice.db")); }},
  };
}

class CloudFiles : public ::testing::TestWithParam<Case> {};

// The expected text is copied because the row is const and the directory's path is known only now.
// With a directory /tmp/t, "error:Source file does not exist: {d}/nope" becomes "error:Source file
// does not exist: /tmp/t/nope". A wrong text doesn't end the test, so check still runs and reports
// the state on disk as well.
TEST_P(CloudFiles, Behaves) {
  const Case& c = GetParam();
  TempDir dir;
  c.arrange(dir);
  std::string expected = c.expected;
  if (auto at = expected.find("{d}"); at != std::string::npos) expected.replace(at, 3, dir.path());
  EXPECT_EQ(c.act(dir), expected);
  // Calling an empty std::function would throw, hence the test first.
  if (c.check) c.check(dir);
}

// The row's name becomes the end of the test's name, as in
// Commands/CloudFiles.Behaves/ReadMissing. GoogleTest accepts only letters, digits and underscores
// there and wants each name once, so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Commands, CloudFiles, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(CloudSystem, AnswersLinuxAndNoIcloudContainer) {
  EXPECT_EQ(cloud_target_os(), "linux");
  // The answer must be an absent value; an optional holding an empty string would not compare
  // equal.
  EXPECT_EQ(cloud_ios_icloud_path(), std::nullopt);
}

// Kept out of the table because it has to skip itself for some users.
TEST(CloudFilesPermissions, ReadOnlyDestinationIsRefused) {
  // The effective user decides, not the real one, because file permissions are checked against it.
  // Without the skip the write would succeed and the expected error would never come.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  // Written first, while the file can still be opened for writing. The directory stays writable,
  // so replacing the file by a rename would succeed in spite of mode 0444; the test demands that
  // the file's own mode is respected.
  write_bytes(dir / "f", "old");
  ::chmod((dir / "f").c_str(), 0444);
  EXPECT_EQ(outcome(cloud_write_text_file(dir / "f", "new")), "error:Failed to write file: Permission denied (os error 13)");
  // The refusal must come before anything is truncated.
  EXPECT_EQ(read_bytes(dir / "f"), "old");
}

}  // namespace
