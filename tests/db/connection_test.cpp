// The connection wrapper: positional binding of every value kind, row
// metadata, parameter counts, several statements in one text, transactions
// and closing a write-ahead-log database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "db_test_support.h"

namespace db::testing {
namespace {

// Gives each test its own folder and a fresh database with the empty table t, so ids start at 1
// and the tests can expect exact ids and counts.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_or_fail(db, "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, i INTEGER, r REAL, s TEXT, b BLOB)");
  }
  // Declared before db because members are built in this order and destroyed in reverse: the
  // folder exists when the file is opened, and the connection is gone before the folder is.
  TempDir dir;
  Connection db = open_or_fail(dir.path() / "c.db");
};

TEST_F(ConnectionTest, BindsAndReadsEveryValueKind) {
  struct Case {
    const char* label;
    Value value;
  };
  // The integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point
  // would change it. The empty text and the empty blob must come back as themselves and not as
  // NULL or as each other.
  const Case cases[] = {
      {"null", nullptr},
      {"integer", std::int64_t{-9007199254740993}},
      {"real", 2.5},
      {"text", std::string("Grüße 'quoted'")},
      {"empty_text", std::string()},
      {"blob", Blob{0, 1, 255}},
      {"empty_blob", Blob{}},
  };
  for (const auto& c : cases) {
    // A bare parameter has no column affinity, so SQLite returns the value with the type it was
    // bound with; reading it from a typed column could convert it.
    auto r = db.query("SELECT ? AS v", std::vector<Value>{c.value});
    ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().values.at(0), c.value) << c.label;
  }
  // Bound without a copy, each value reads back the same, and a statement
  // reset and bound again reads the new values, not the old ones.
  auto stmt = db.prepare("SELECT ?, ?");
  ASSERT_TRUE(stmt.ok()) << stmt.error();
  for (const auto& c : cases) {
    // The statement borrows these values, so the vector has to outlive the step and the column
    // reads below; it lives until the end of the loop body, after the reset.
    const std::vector<Value> values{c.value, std::string("second of ") + c.label};
    ASSERT_TRUE(stmt->bind_borrowed(values)) << c.label;
    auto row = stmt->step();
    ASSERT_TRUE(row.ok() && *row) << c.label;
    EXPECT_EQ(stmt->column(0), c.value) << c.label;
    EXPECT_EQ(stmt->column(1), values[1]) << c.label;
    // Read in one go, the row's views are those read one by one.
    ValueView views[2];
    stmt->column_views(views);
    for (int i = 0; i < 2; ++i) {
      const ValueView one = stmt->column_view(i);
      EXPECT_EQ(views[i].type, one.type) << c.label;
      EXPECT_EQ(views[i].integer, one.integer) << c.label;
      EXPECT_EQ(views[i].real, one.real) << c.label;
      EXPECT_EQ(views[i].bytes, one.bytes) << c.label;
    }
    // Reset comes after the last read, since SQLite's row memory is valid only until the statement
    // is stepped or reset again.
    ASSERT_TRUE(stmt->reset());
  }
  // Bound over the NULLs a reset leaves, a NULL that follows another value
  // reads back as NULL.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      const std::vector<Value> values{c.value, c.value};
      std::vector<ValueView> views;
      // Each view refers to an element of values, which therefore stays alive and unchanged until
      // the row has been read.
      for (const auto& v : values) views.push_back(ValueView::of(v));
      ASSERT_TRUE(stmt->bind_views_over_nulls(views)) << c.label;
      auto row = stmt->step();
      ASSERT_TRUE(row.ok() && *row) << c.label;
      EXPECT_EQ(stmt->column(0), c.value) << c.label;
      EXPECT_EQ(stmt->column(1), c.value) << c.label;
      ASSERT_TRUE(stmt->reset());
    }
  }
}

TEST_F(ConnectionTest, RowsCarryNameDeclaredTypeAndValueInResultOrder) {
  auto ins = db.execute("INSERT INTO t (i, r, s, b) VALUES (?, ?, ?, ?)",
                        std::vector<Value>{std::int64_t{7}, 1.25, std::string("x"), Blob{9}});
  ASSERT_TRUE(ins.ok()) << ins.error();
  auto rows = db.query("SELECT s, id, r, i + 1 AS next, b FROM t");
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const Row& row = rows->front();
  // The order is that of the SELECT, not of the table. An expression has no declared type in
  // SQLite, so next expects an empty string, while plain columns carry the type from CREATE TABLE.
  const std::vector<Column> want = {{"s", "TEXT"}, {"id", "INTEGER"}, {"r", "REAL"}, {"next", ""}, {"b", "BLOB"}};
  ASSERT_EQ(row.columns->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*row.columns)[i].name, want[i].name);
    EXPECT_EQ((*row.columns)[i].declared_type, want[i].declared_type);
  }
  EXPECT_EQ(*row.find("next"), Value(std::int64_t{8}));
  // An unknown name yields a null pointer, so a caller has to test the result before dereferencing
  // it unless the column is known to be in the row.
  EXPECT_EQ(row.find("missing"), nullptr);
}

TEST_F(ConnectionTest, ExecuteReportsRowsAffectedAndLastInsertId) {
  auto a = db.execute("INSERT INTO t (i) VALUES (1), (2), (3)");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->rows_affected, 3);
  // The three rows get the ids 1, 2 and 3, and the id reported is that of the last one.
  EXPECT_EQ(a->last_insert_id, 3);
  // Column i holds 1, 2 and 3 at this point, so the condition i >= 2 matches two rows.
  auto u = db.execute("UPDATE t SET i = i * 10 WHERE i >= ?", std::vector<Value>{std::int64_t{2}});
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->rows_affected, 2);
  // A statement that changes nothing reports 0, not the previous count.
  auto none = db.execute("UPDATE t SET i = 0 WHERE id = 99");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->rows_affected, 0);
  auto ddl = db.execute("CREATE TABLE u (x)");
  ASSERT_TRUE(ddl.ok());
  EXPECT_EQ(ddl->rows_affected, 0);
}

TEST_F(ConnectionTest, WrongParameterCountIsAnErrorAndRunsNothing) {
  struct Case {
    const char* label;
    const char* sql;
    std::size_t given;
    const char* error;
  };
  const Case cases[] = {
      {"too_few", "INSERT INTO t (i, s) VALUES (?, ?)", 1, "wrong number of parameters: the query expects 2, 1 given"},
      {"too_many", "INSERT INTO t (i) VALUES (?)", 2, "wrong number of parameters: the query expects 1, 2 given"},
      {"none_expected", "INSERT INTO t (i) VALUES (1)", 1, "wrong number of parameters: the query expects 0, 1 given"},
  };
  for (const auto& c : cases) {
    std::vector<Value> params(c.given, Value(std::int64_t{1}));
    auto r = db.execute(c.sql, params);
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
  }
  // The none_expected statement could run without its surplus parameter, so an empty table shows
  // that the count is checked before anything is executed.
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM t"), 0);
}

TEST_F(ConnectionTest, SeveralStatementsShareTheParametersInOrder) {
  // Each statement takes as many parameters as it has placeholders, from left to right: the first
  // gets 1, the second gets 2 and "two". The reported count is the sum over both statements, 1 + 1
  // = 2.
  auto r = db.execute("INSERT INTO t (i) VALUES (?); INSERT INTO t (i, s) VALUES (?, ?);",
                      std::vector<Value>{std::int64_t{1}, std::int64_t{2}, std::string("two")});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rows_affected, 2);
  auto rows = db.query("SELECT i FROM t WHERE id = ?; SELECT s FROM t WHERE id = ?",
                       std::vector<Value>{std::int64_t{1}, std::int64_t{2}});
  ASSERT_TRUE(rows.ok()) << rows.error();
  // The rows of both queries arrive in one list, in statement order. Their columns differ, so i is
  // looked up in the first row and s in the second.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(*(*rows)[0].find("i"), Value(std::int64_t{1}));
  EXPECT_EQ(*(*rows)[1].find("s"), Value(std::string("two")));
}

TEST_F(ConnectionTest, ErrorsCarrySqliteText) {
  auto r = db.query("SELECT nope FROM t");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no such column: nope");
  // A prepared statement stands for a single query, so prepare refuses a text that execute and
  // query would run piece by piece.
  auto p = db.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "the query must hold exactly one statement");
}

TEST_F(ConnectionTest, TransactionRollsBackUnlessCommitted) {
  {
    // The inner block ends without a commit, and it is the destructor of tx that rolls the insert
    // back. The checks after the block depend on that scope.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok()) << tx.error();
    exec_or_fail(db, "INSERT INTO t (i) VALUES (1)");
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM t"), 0);
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx.ok());
  exec_or_fail(db, "INSERT INTO t (i) VALUES (1)");
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM t"), 1);
}

TEST_F(ConnectionTest, OpensWithWalForeignKeysAndBusyTimeout) {
  EXPECT_EQ(single_value(db, "PRAGMA journal_mode"), Value(std::string("wal")));
  // SQLite keeps foreign key enforcement and the busy timeout per connection, not in the file, so
  // they must be set at every open. The timeout is in milliseconds.
  EXPECT_EQ(single_int(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(single_int(db, "PRAGMA busy_timeout"), 5000);
}

TEST_F(ConnectionTest, SecondConnectionWithoutTimeoutSeesTheLock) {
  // With a timeout of 0 the blocked insert fails at once; under the default of 5000 it would first
  // wait for the lock.
  Connection other = open_or_fail(dir.path() / "c.db", OpenOptions{.busy_timeout = std::chrono::milliseconds(0)});
  // Nothing has been written in this transaction when the other connection is refused, so begin
  // itself must take the write lock. A deferred BEGIN would take none before the first write.
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx.ok());
  auto r = other.execute("INSERT INTO t (i) VALUES (1)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database is locked");
}

TEST_F(ConnectionTest, ClosingTheLastConnectionFoldsTheWriteAheadFileIn) {
  exec_or_fail(db, "INSERT INTO t (i) VALUES (1)");
  const auto wal = dir.path() / "c.db-wal";
  EXPECT_TRUE(std::filesystem::exists(wal));
  ASSERT_TRUE(db.close().ok());
  EXPECT_FALSE(db.is_open());
  EXPECT_FALSE(std::filesystem::exists(wal));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.db-shm"));
  // A closed connection stays usable as an object: queries return an error.
  auto r = db.query("SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database connection is closed");
  // With the write-ahead file gone, the row can only come from the main file, which shows that
  // closing moved it there.
  Connection again = open_or_fail(dir.path() / "c.db");
  EXPECT_EQ(single_int(again, "SELECT COUNT(*) FROM t"), 1);
}

// ATTACH and VACUUM INTO can name any file of the system; a connection that
// refuses them still attaches a temporary database (the empty name), as
// plain VACUUM does. By default (the host's own copies) attaching works.
TEST_F(ConnectionTest, AttachingAFileCanBeRefused) {
  OpenOptions refuse;
  refuse.attach_files = false;
  // This connection hides the fixture's db, which was opened with the default options.
  Connection db = open_or_fail(dir.path() / "guarded.db", refuse);
  const std::string outside = (dir.path() / "outside.db").string();
  // The wording depends on the statement: ATTACH fails with "not authorized", VACUUM INTO with
  // "authorization denied". An in-memory database is refused too, although it names no file.
  const std::pair<std::string, const char*> refused[] = {
      {"ATTACH DATABASE '" + outside + "' AS other", "not authorized"},
      {"ATTACH '" + outside + "' AS other", "not authorized"},
      {"ATTACH ':memory:' AS other", "not authorized"},
      {"VACUUM INTO '" + outside + "'", "authorization denied"},
  };
  for (const auto& [sql, error] : refused) {
    auto r = db.execute(sql);
    ASSERT_FALSE(r.ok()) << sql;
    EXPECT_EQ(r.error(), error) << sql;
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_TRUE(db.execute("VACUUM").ok());
  EXPECT_TRUE(db.execute("ATTACH '' AS scratch").ok());

  Connection tool = open_or_fail(dir.path() / "tool.db");
  EXPECT_TRUE(tool.execute("ATTACH '" + outside + "' AS other").ok());
}

TEST(ConnectionOpen, CreatedFilesAreTheOwnersAlone) {
  TempDir dir;
  const auto file = dir.path() / "private.db";
  // Under mask 022 a file created with SQLite's usual mode would end up as 0644, so finding 0600
  // shows that the connection narrows the rights itself. The mask belongs to the whole process,
  // hence the old one is kept to be put back.
  const mode_t old_mask = ::umask(022);
  {
    Connection db = open_or_fail(file);
    exec_or_fail(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1)");
    // The empty suffix is the main file. The other two exist only while the database is open, so
    // the check runs inside the block that holds the connection.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const auto path = file.string() + suffix;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
  }
  ::umask(old_mask);
}

TEST(ConnectionOpen, MissingFolderFailsWithSqliteText) {
  // SQLite creates a missing file but not a missing folder.
  auto c = Connection::open("/nonexistent-folder-of-pembrix/x.db");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "unable to open database file");
}

}  // namespace
// A file held alone admits no other connection of the process, however its
// path is written, until the hold ends; it is taken only while no other
// connection has the file open.
TEST(SoleUse, KeepsOtherConnectionsAwayFromTheFileWhileItLives) {
  TempDir dir;
  const auto& d = dir.path();
  const auto file = d / "a.db";
  auto own = Connection::open(file);
  ASSERT_TRUE(own.ok()) << own.error();
  {
    // The same file by another spelling counts as a second connection. It closes at the end of
    // this block, which is what lets the next claim succeed.
    auto other = Connection::open(d / "." / "a.db");
    ASSERT_TRUE(other.ok());
    auto refused = SoleUse::claim(*own);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "another connection to the database is open");
  }
  {
    auto sole = SoleUse::claim(*own);
    ASSERT_TRUE(sole.ok()) << sole.error();
    // The folder x is never created, so the second path matches only if ".." is resolved without
    // looking x up on disk.
    for (const auto& path : {file, d / "x" / ".." / "a.db"}) {
      auto blocked = Connection::open(path);
      ASSERT_FALSE(blocked.ok()) << path;
      EXPECT_EQ(blocked.error(), "database is being replaced");
    }
    // A claim by path has no connection of its own to leave out of the count, so it fails while
    // own is open; that is why own is closed before the last claim.
    EXPECT_FALSE(SoleUse::claim(file).ok());
    auto elsewhere = Connection::open(d / "b.db");
    EXPECT_TRUE(elsewhere.ok());
  }
  EXPECT_TRUE(Connection::open(file).ok());
  ASSERT_TRUE(own->close());
  auto by_path = SoleUse::claim(file);
  EXPECT_TRUE(by_path.ok());
}

}  // namespace db::testing
