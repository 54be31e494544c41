// Database copies and the checked restore against real SQLite files in a
// temporary directory: the copy holds what another connection committed to
// its write-ahead file, a refused backup leaves the local database as it was,
// and a finished restore leaves no side file of the old database behind.
#include "cloud_backup/database_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "db/connection.h"
#include "db/migrate.h"

namespace {

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
namespace fs = std::filesystem;
using namespace cloud_backup;

constexpr std::int64_t kKnown = 31;

db::Connection open_db(const std::string& path) {
  auto c = db::Connection::open(path);
  EXPECT_TRUE(c.ok()) << c.error();
  return std::move(c).value();
}

// An invoice database in the program's form: write-ahead journal and the
// migration runner's bookkeeping at `version`, with one row per name.
void make_invoice_db(const std::string& path, std::int64_t version, const std::vector<std::string>& names) {
  auto c = open_db(path);
  ASSERT_TRUE(c.exec_script("CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT); "
                            "CREATE TABLE " + std::string(db::kMigrationTable) +
                            " (version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at TEXT NOT NULL)"));
  for (std::int64_t v = 1; v <= version; ++v) {
    ASSERT_TRUE(c.execute("INSERT INTO " + std::string(db::kMigrationTable) + " VALUES (?, 'v', 'now')",
                          std::vector<db::Value>{v}));
  }
  for (const auto& n : names) {
    ASSERT_TRUE(c.execute("INSERT INTO customers (name) VALUES (?)", std::vector<db::Value>{n}));
  }
}

std::vector<std::string> names_in(const std::string& path) {
  db::OpenOptions ro;
  ro.read_only = true;
  auto c = db::Connection::open(path, ro);
  EXPECT_TRUE(c.ok()) << c.error();
  auto rows = c->query("SELECT name FROM customers ORDER BY id");
  EXPECT_TRUE(rows.ok()) << rows.error();
  std::vector<std::string> out;
  for (const auto& r : *rows) out.push_back(std::get<std::string>(r.values[0]));
  return out;
}

std::string journal_mode(const std::string& path) {
  db::OpenOptions ro;
  ro.read_only = true;
  auto c = db::Connection::open(path, ro);
  auto rows = c->query("PRAGMA journal_mode");
  return std::get<std::string>((*rows)[0].values[0]);
}

std::string outcome(const util::Status& s) { return s.ok() ? "ok" : s.error(); }

TEST(CloudCopyDatabase, HoldsChangesStillInTheWriteAheadFileOfAnOpenConnection) {
  TempDir d;
  const std::string src = d / "data/invoice.db";
  fs::create_directories(d / "data");
  make_invoice_db(src, kKnown, {"Ada"});
  auto writer = open_db(src);  // kept open, so nothing checkpoints the last insert
  ASSERT_TRUE(writer.execute("INSERT INTO customers (name) VALUES ('Bea')"));
  ASSERT_GT(fs::file_size(src + "-wal"), 0u);

  ASSERT_EQ(outcome(cloud_copy_database(src, d / "cloud/PembrixInvoice/invoice.db")), "ok");

  const std::string copy = d / "cloud/PembrixInvoice/invoice.db";
  EXPECT_EQ(names_in(copy), (std::vector<std::string>{"Ada", "Bea"}));
  EXPECT_EQ(journal_mode(copy), "delete");
  // Only the copy itself lies in the backup folder: no temporary or side file.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(d / "cloud/PembrixInvoice")) entries.push_back(e.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"invoice.db"});
}

TEST(CloudCopyDatabase, ReplacesAnEarlierCopyAndClearsATemporaryFileLeftByACrash) {
  TempDir d;
  make_invoice_db(d / "invoice.db", kKnown, {"Ada"});
  write_bytes(d / "backup/invoice.db", "an earlier copy");
  write_bytes(d / "backup/.invoice.db.copying", "torn by a crash");
  ASSERT_EQ(outcome(cloud_copy_database(d / "invoice.db", d / "backup/invoice.db")), "ok");
  EXPECT_EQ(names_in(d / "backup/invoice.db"), std::vector<std::string>{"Ada"});
  EXPECT_FALSE(fs::exists(d / "backup/.invoice.db.copying"));
}

struct FailureCase {
  std::string name;
  std::function<void(const TempDir&)> arrange;
  std::function<util::Status(const TempDir&)> act;
  std::string expected;  // "{d}" stands for the test directory; a final "*" matches any rest
};

std::string expand(std::string text, const TempDir& d) {
  for (auto at = text.find("{d}"); at != std::string::npos; at = text.find("{d}")) text.replace(at, 3, d.path());
  return text;
}

class DatabaseFileFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(DatabaseFileFailures, AnswerTheirText) {
  TempDir d;
  GetParam().arrange(d);
  const std::string before = read_bytes(d / "data/invoice.db");
  const std::string got = outcome(GetParam().act(d));
  std::string expected = expand(GetParam().expected, d);
  if (!expected.empty() && expected.back() == '*') {
    expected.pop_back();
    EXPECT_EQ(got.substr(0, expected.size()), expected) << got;
  } else {
    EXPECT_EQ(got, expected);
  }
  // No failure touches the local database.
  EXPECT_EQ(read_bytes(d / "data/invoice.db"), before);
  EXPECT_FALSE(fs::exists(d / "data/invoice.db.restore"));
}

void local_db(const TempDir& d) {
  fs::create_directories(d / "data");
  make_invoice_db(d / "data/invoice.db", kKnown, {"Local"});
}

// A database whose second page is overwritten: the header still reads as
// SQLite, the table's b-tree does not.
void damaged_backup(const TempDir& d) {
  local_db(d);
  fs::create_directories(d / "cloud");
  make_invoice_db(d / "cloud/invoice.db", kKnown, {"Ada"});
  auto c = open_db(d / "cloud/invoice.db");
  ASSERT_TRUE(c.exec_script("PRAGMA journal_mode=DELETE"));
  ASSERT_TRUE(c.close());
  std::string bytes = read_bytes(d / "cloud/invoice.db");
  ASSERT_GE(bytes.size(), 8192u);
  std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\x5a');
  write_bytes(d / "cloud/invoice.db", bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseFileFailures,
    testing::Values(
        FailureCase{"CopyMissingSource", local_db,
                    [](auto& d) { return cloud_copy_database(d / "nope.db", d / "cloud/invoice.db"); },
                    "Source file does not exist: {d}/nope.db"},
        FailureCase{"CopySourceNotADatabase",
                    [](auto& d) {
                      local_db(d);
                      write_bytes(d / "notes.txt", "plain text, not a database, long enough to have a header");
                    },
                    [](auto& d) { return cloud_copy_database(d / "notes.txt", d / "cloud/invoice.db"); },
                    "Failed to copy database: file is not a database"},
        FailureCase{"CopyDestinationBelowAFile",
                    [](auto& d) {
                      local_db(d);
                      write_bytes(d / "file", "x");
                    },
                    [](auto& d) { return cloud_copy_database(d / "data/invoice.db", d / "file/invoice.db"); },
                    "Failed to create destination directory: *"},
        FailureCase{"StageMissingSource", local_db,
                    [](auto& d) { return stage_restore(d / "data", d / "cloud/invoice.db", kKnown); },
                    "Source file does not exist: {d}/cloud/invoice.db"},
        FailureCase{"StageNotADatabase",
                    [](auto& d) {
                      local_db(d);
                      write_bytes(d / "cloud/invoice.db", std::string(4096, 'x'));
                    },
                    [](auto& d) { return stage_restore(d / "data", d / "cloud/invoice.db", kKnown); },
                    "Backup database is damaged: file is not a database"},
        FailureCase{"StageEmptyFile",
                    [](auto& d) {
                      local_db(d);
                      write_bytes(d / "cloud/invoice.db", "");
                    },
                    [](auto& d) { return stage_restore(d / "data", d / "cloud/invoice.db", kKnown); },
                    "Backup database is not an invoice database"},
        FailureCase{"StageDamagedPages", damaged_backup,
                    [](auto& d) { return stage_restore(d / "data", d / "cloud/invoice.db", kKnown); },
                    "Backup database is damaged: *"},
        FailureCase{"StageOtherProgramsDatabase",
                    [](auto& d) {
                      local_db(d);
                      fs::create_directories(d / "cloud");
                      auto c = open_db(d / "cloud/invoice.db");
                      ASSERT_TRUE(c.exec_script("CREATE TABLE notes (body TEXT)"));
                    },
                    [](auto& d) { return stage_restore(d / "data", d / "cloud/invoice.db", kKnown); },
                    "Backup database is not an invoice database"},
        FailureCase{"StageNewerSchema",
                    [](auto& d) {
                      local_db(d);
                      fs::create_directories(d / "cloud");
                      make_invoice_db(d / "cloud/invoice.db", kKnown + 1, {"Ada"});
                    },
                    [](auto& d) { return stage_restore(d / "data", d / "cloud/invoice.db", kKnown); },
                    "Backup database is from a newer version of the program (schema version 32, this program "
                    "knows 31)"},
        FailureCase{"FinishWithoutStagedFile", local_db, [](auto& d) { return finish_restore(d / "data"); },
                    "No checked backup database is waiting to be restored"}),
    [](const auto& info) { return info.param.name; });

TEST(Restore, PutsTheCheckedCopyInPlaceAndKeepsTheFormerDatabaseBesideIt) {
  TempDir d;
  fs::create_directories(d / "data");
  fs::create_directories(d / "cloud");
  make_invoice_db(d / "cloud/invoice.db", 20, {"Backed up"});  // an older schema is accepted
  make_invoice_db(d / "data/invoice.db", kKnown, {"Local"});
  {
    // A change committed but not yet checkpointed when the page closed its
    // connection must survive in the kept copy.
    auto late = open_db(d / "data/invoice.db");
    ASSERT_TRUE(late.execute("INSERT INTO customers (name) VALUES ('Late')"));
    ASSERT_EQ(outcome(stage_restore(d / "data", d / "cloud/invoice.db", kKnown)), "ok");
    // The cloud client replacing the folder's file after the check changes
    // nothing: the checked copy is what goes in place.
    write_bytes(d / "cloud/invoice.db", "replaced by the cloud client");
  }
  write_bytes(d / "data/invoice.db-shm", "stale");

  ASSERT_EQ(outcome(finish_restore(d / "data")), "ok");

  for (const char* gone : {"invoice.db-wal", "invoice.db-shm", "invoice.db.restore", ".invoice.db.before-restore.copying"}) {
    EXPECT_FALSE(fs::exists(d / (std::string("data/") + gone))) << gone;
  }
  EXPECT_EQ(names_in(d / "data/invoice.db"), std::vector<std::string>{"Backed up"});
  EXPECT_EQ(names_in(d / "data/invoice.db.before-restore"), (std::vector<std::string>{"Local", "Late"}));
}

TEST(Restore, ARefusedBackupLeavesNoStagedFileForALaterFinish) {
  TempDir d;
  fs::create_directories(d / "data");
  make_invoice_db(d / "data/invoice.db", kKnown, {"Local"});
  make_invoice_db(d / "good.db", kKnown, {"Good"});
  write_bytes(d / "bad.db", std::string(4096, 'x'));
  ASSERT_EQ(outcome(stage_restore(d / "data", d / "good.db", kKnown)), "ok");
  // A second, refused attempt must not leave the first staged file to be
  // swapped in by a finish that belongs to no check.
  ASSERT_NE(outcome(stage_restore(d / "data", d / "bad.db", kKnown)), "ok");
  EXPECT_EQ(outcome(finish_restore(d / "data")), "No checked backup database is waiting to be restored");
  EXPECT_EQ(names_in(d / "data/invoice.db"), std::vector<std::string>{"Local"});
}

// An idle connection of the program still open to the old file would keep
// writing into it after the swap, and its writes would be lost: the finish
// refuses, the connection's later writes stay, and once it is closed the
// same staged copy goes in.
TEST(Restore, IsRefusedWhileAnotherConnectionIsOpenAndThatConnectionLosesNoWrite) {
  TempDir d;
  fs::create_directories(d / "data");
  make_invoice_db(d / "cloud.db", kKnown, {"Backed up"});
  make_invoice_db(d / "data/invoice.db", kKnown, {"Local"});
  auto page = open_db(d / "data/invoice.db");
  ASSERT_EQ(outcome(stage_restore(d / "data", d / "cloud.db", kKnown)), "ok");

  EXPECT_EQ(outcome(finish_restore(d / "data/../data")),
            "The database is still in use: another connection to the database is open");
  ASSERT_TRUE(page.execute("INSERT INTO customers (name) VALUES ('After')"));
  ASSERT_TRUE(page.close());
  EXPECT_EQ(names_in(d / "data/invoice.db"), (std::vector<std::string>{"Local", "After"}));

  ASSERT_EQ(outcome(finish_restore(d / "data")), "ok");
  EXPECT_EQ(names_in(d / "data/invoice.db"), std::vector<std::string>{"Backed up"});
  EXPECT_EQ(names_in(d / "data/invoice.db.before-restore"), (std::vector<std::string>{"Local", "After"}));
}

// The program keeps its database the owner's alone; a restore must not leave
// the restored file, the copy of the replaced one or their side files open
// to other users of the machine.
TEST(Restore, LeavesTheDatabaseAndTheKeptCopyTheOwnersAlone) {
  TempDir d;
  const mode_t old_mask = ::umask(022);
  fs::create_directories(d / "data");
  make_invoice_db(d / "cloud.db", kKnown, {"Backed up"});
  make_invoice_db(d / "data/invoice.db", kKnown, {"Local"});
  ASSERT_EQ(outcome(stage_restore(d / "data", d / "cloud.db", kKnown)), "ok");
  ASSERT_EQ(outcome(finish_restore(d / "data")), "ok");
  {
    auto reopened = open_db(d / "data/invoice.db");
    ASSERT_TRUE(reopened.execute("INSERT INTO customers (name) VALUES ('After')"));
    for (const char* name : {"invoice.db", "invoice.db-wal", "invoice.db-shm", "invoice.db.before-restore"}) {
      struct stat st {};
      const std::string path = d / (std::string("data/") + name);
      ASSERT_EQ(::stat(path.c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
  }
  ::umask(old_mask);
}

}  // namespace
