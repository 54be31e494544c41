// The SQL plug-in as the page uses it: load, execute, select and close, their
// answers and error texts, one connection per database in arrival order,
// preloading during setup, and URLs confined to the data directory.
#include "plugins/sql/sql_plugin.h"

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/migrate.h"
#include "sql_test_support.h"

namespace plugins::sql::testing {
namespace {

// Sends JSON commands to a plug-in instance, waits for each answer, and checks it together with
// the files left on disk. The fixture starts with no database; setup or load opens one under the
// data directory, and execute and select then work until close. Tests that need other migrations,
// indexes or functions build their own plug-in with this same URL, which marks the one database
// that receives them. The parameterized fixtures reuse the same helpers for SQL failures, URLs and
// arguments.
const json kDb = "sqlite:invoice.db";

class SqlPluginTest : public ::testing::Test {
 protected:
  // Every call passes app along, so the path resolver must be in place before the first command.
  void SetUp() override { app.paths = std::make_shared<FakePaths>(data); }

  Answer run(const std::string& command, json args) { return call(*plugin, app, command, std::move(args)); }
  Answer execute(const std::string& query, json values = json::array()) {
    return run("execute", {{"db", kDb}, {"query", query}, {"values", std::move(values)}});
  }
  Answer select(const std::string& query, json values = json::array()) {
    return run("select", {{"db", kDb}, {"query", query}, {"values", std::move(values)}});
  }
  // ASSERT_TRUE returns only from this helper, not from the test that called it. After a failed
  // load the test goes on, and its later checks fail as well.
  void load() {
    auto a = run("load", {{"db", kDb}});
    ASSERT_TRUE(a.ok) << a.value.dump();
  }
  // Fills users, customers and one invoice through the plug-in.
  void seed() {
    // Later tests rely on the ids this gives in a new database: users 1 and 2, customer 1 and
    // invoice 1, which refers to customer 1 and takes the number RE-1.
    load();
    ASSERT_TRUE(execute("INSERT INTO users (name) VALUES ('Ada'), ('Bob')").ok);
    ASSERT_TRUE(execute("INSERT INTO customers (name, created_by) VALUES ('Acme', 1)").ok);
    auto a = execute(
        "INSERT INTO invoices (uuid, invoice_number, user_id, customer_id, customer_name, invoice_date, "
        "total_amount) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {"u-1", "RE-1", 1, 1, "Acme", "2024-01-01", 119.0});
    ASSERT_TRUE(a.ok) << a.value.dump();
  }

  // Members are initialized in the order of declaration, and data is built from root, so root has
  // to come first. The plug-in comes last and is therefore destroyed first, while the directory
  // and the app handle still exist.
  TempDir root;
  std::filesystem::path data = root.path() / "data";  // created by the first load
  shell::AppHandle app;
  std::unique_ptr<shell::Plugin> plugin = make_sql_plugin("sqlite:invoice.db", db::migrations());
};

TEST_F(SqlPluginTest, IsNamedSql) { EXPECT_EQ(plugin->name(), "sql"); }

// ATTACH would open or create a database anywhere, past the URL's
// confinement to the data directory.
TEST_F(SqlPluginTest, AttachesNoOtherDatabase) {
  load();
  const std::string outside = (root.path() / "outside.db").string();
  // VACUUM INTO is tried beside ATTACH because it too writes a database file at a path named in
  // the statement.
  for (const std::string& query : {"ATTACH DATABASE '" + outside + "' AS other", "VACUUM INTO '" + outside + "'"}) {
    EXPECT_FALSE(execute(query).ok) << query;
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  // Plain VACUUM has to keep working although SQLite attaches a temporary database internally to
  // carry it out, so a ban on attaching must not catch that step.
  EXPECT_TRUE(execute("VACUUM").ok);
}

TEST_F(SqlPluginTest, SetupPreloadsAndMigratesTheDatabase) {
  auto s = plugin->setup(shell::PluginSetup{json{{"preload", {"sqlite:invoice.db"}}}, app});
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_TRUE(std::filesystem::exists(data / "invoice.db"));
  // A second connection reads the file while the plug-in still holds its own, so the checks see
  // what was committed to disk and not just the state of the plug-in's connection.
  auto conn = db::Connection::open(data / "invoice.db");
  ASSERT_TRUE(conn.ok());
  auto versions = db::applied_versions(*conn);
  ASSERT_TRUE(versions.ok());
  // The number equals the count of migrations recorded for the program database; adding a
  // migration means raising it here.
  EXPECT_EQ(versions->size(), 31u);
  auto mode = conn->query("PRAGMA journal_mode");
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(mode->front().values[0], db::Value(std::string("wal")));
  // Preloaded means loaded: statements work without a load of their own.
  EXPECT_TRUE(execute("INSERT INTO users (name) VALUES ('Ada')").ok);
}

TEST_F(SqlPluginTest, SetupWithoutSettingsOpensNothing) {
  // Null settings and an empty object both mean that there is nothing to preload, and both count
  // as success.
  ASSERT_TRUE(plugin->setup(shell::PluginSetup{nullptr, app}).ok());
  ASSERT_TRUE(plugin->setup(shell::PluginSetup{json::object(), app}).ok());
  EXPECT_FALSE(std::filesystem::exists(data / "invoice.db"));
}

TEST_F(SqlPluginTest, SetupRefusesMalformedSettings) {
  // The three shapes are a preload that is a bare string, a list holding a number, and settings
  // that are a list. The empty list is refused although the empty object is accepted.
  for (const json& settings : {json{{"preload", "sqlite:invoice.db"}}, json{{"preload", {1}}}, json::array()}) {
    EXPECT_FALSE(plugin->setup(shell::PluginSetup{settings, app}).ok()) << settings.dump();
  }
}

TEST_F(SqlPluginTest, SetupFailsWithTheFailingMigrationAndTheNextStartRetries) {
  // The first migration is valid and the second has a syntax error, so setup fails with part of
  // the work done. The error has to name the version and description of the one that failed.
  std::vector<db::Migration> broken = {{1, "create a", "CREATE TABLE IF NOT EXISTS a (x);", false},
                                       {2, "broken", "CREATE TABLE b (;", false}};
  auto failing = make_sql_plugin("sqlite:invoice.db", broken);
  auto s = failing->setup(shell::PluginSetup{json{{"preload", {"sqlite:invoice.db"}}}, app});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to apply migration 2 (broken): near \";\": syntax error");
  // Destroying the first plug-in before the next one opens the same file plays the part of a
  // program restart.
  failing.reset();

  // Version 1 is passed on unchanged and version 2 gets a working statement. The failed version 2
  // must not have been recorded, or the next start would skip it and table b would be missing.
  std::vector<db::Migration> fixed = {broken[0], {2, "create b", "CREATE TABLE IF NOT EXISTS b (x);", false}};
  auto next = make_sql_plugin("sqlite:invoice.db", fixed);
  ASSERT_TRUE(next->setup(shell::PluginSetup{json{{"preload", {"sqlite:invoice.db"}}}, app}).ok());
  auto a = call(*next, app, "select", {{"db", kDb}, {"query", "SELECT version FROM _pembrix_migrations"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  // One row for each version shows that the retry added 2 without recording 1 a second time.
  EXPECT_EQ(a.value, json::parse(R"([{"version":1},{"version":2}])"));
}

TEST_F(SqlPluginTest, FailedLoadLeavesTheDatabaseClosed) {
  std::vector<db::Migration> broken = {{1, "broken", "CREATE TABLE a (;", false}};
  auto failing = make_sql_plugin("sqlite:invoice.db", broken);
  auto a = call(*failing, app, "load", {{"db", kDb}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Failed to apply migration 1 (broken): near \";\": syntax error");
  // SELECT 1 needs no table, so it would succeed on any open connection. The not loaded error
  // therefore shows that the failed load kept none.
  auto s = call(*failing, app, "select", {{"db", kDb}, {"query", "SELECT 1"}});
  ASSERT_FALSE(s.ok);
  EXPECT_EQ(s.value, "database sqlite:invoice.db is not loaded");
}

TEST_F(SqlPluginTest, LoadAnswersTheUrlAndASecondLoadToo) {
  auto first = run("load", {{"db", kDb}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value, kDb);
  EXPECT_TRUE(std::filesystem::exists(data / "invoice.db"));
  // Loading a database that is already open is a success with the same answer, so a page may send
  // load again without checking first.
  auto second = run("load", {{"db", kDb}});
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.value, kDb);
}

TEST_F(SqlPluginTest, ExecuteAnswersRowsAffectedAndLastInsertId) {
  seed();
  auto a = execute("INSERT INTO products (user_id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
                   {1, "Consulting", "t", "t"});
  ASSERT_TRUE(a.ok) << a.value.dump();
  // The answer is the pair of rows affected and last inserted id: one new row, and id 1 because it
  // is the first product.
  EXPECT_EQ(a.value.dump(), "[1,1]");
  // The parameter true is bound as 1, and id >= 1 matches both seeded users, hence 2 rows
  // affected.
  auto u = execute("UPDATE users SET onboarding_completed = ? WHERE id >= ?", {true, 1});
  ASSERT_TRUE(u.ok);
  EXPECT_EQ(u.value.dump(), "[2,1]");  // the last inserted id stays the connection's
}

TEST_F(SqlPluginTest, SelectAnswersRowsWithEachStorageClass) {
  seed();
  // Literals without a table carry their own storage class, so no column affinity converts a value
  // before it reaches the answer.
  auto a = select("SELECT NULL AS n, 7 AS i, 2.5 AS r, 'Grüße' AS t, x'00ff10' AS b");
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 1u);
  const json& row = a.value[0];
  EXPECT_TRUE(row.at("n").is_null());
  // The type is checked apart from the value because a JSON 7 and 7.0 compare equal; equality
  // alone would accept an integer returned as a float.
  EXPECT_TRUE(row.at("i").is_number_integer());
  EXPECT_EQ(row.at("i"), 7);
  EXPECT_TRUE(row.at("r").is_number_float());
  EXPECT_EQ(row.at("r"), 2.5);
  EXPECT_EQ(row.at("t"), "Grüße");
  EXPECT_EQ(row.at("b"), json::parse("[0,255,16]"));
  // A query without matches answers an empty list, not null, so the page can always iterate over
  // the result.
  auto none = select("SELECT * FROM users WHERE id = ?", {99});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value, json::array());
}

// Asked for arrays, a select answers each row as its values in column order,
// each value as the object form writes it; absent, null or false keep the
// objects, and any other value is refused before the statement runs.
TEST_F(SqlPluginTest, SelectAnswersArraysWhenAskedFor) {
  seed();
  // The column name i occurs twice. An object can hold only one i, while the array form must keep
  // both, giving six values in each row: 7 and 1 in the first, 8 and 2 in the second.
  const std::string query = "SELECT NULL AS n, 7 AS i, 2.5 AS r, 'Grüße' AS t, x'00ff10' AS b, 1 AS i UNION ALL "
                            "SELECT 'x', 8, 0.1, '\"', x'', 2";
  auto objects = select(query);
  ASSERT_TRUE(objects.ok) << objects.value.dump();
  auto arrays = run("select", {{"db", kDb}, {"query", query}, {"values", json::array()}, {"arrays", true}});
  ASSERT_TRUE(arrays.ok) << arrays.value.dump();
  EXPECT_EQ(arrays.value, json::parse(R"([[null,7,2.5,"Grüße",[0,255,16],1],["x",8,0.1,"\"",[],2]])"));
  for (const json& flag : {json(false), json(nullptr)}) {
    auto a = run("select", {{"db", kDb}, {"query", query}, {"values", json::array()}, {"arrays", flag}});
    EXPECT_EQ(a.value, objects.value) << flag.dump();
  }
  auto empty = run("select", {{"db", kDb}, {"query", "SELECT * FROM users WHERE id = 99"}, {"arrays", true}});
  EXPECT_EQ(empty.value, json::array());
  // An INSERT is sent because it would leave a trace: the count of 0 for Eve afterwards shows that
  // the flag was refused before anything ran.
  auto refused = run("select", {{"db", kDb}, {"query", "INSERT INTO users (name) VALUES ('Eve')"}, {"arrays", 1}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "invalid args `arrays` for command `select`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM users WHERE name = 'Eve'").value, json::parse(R"([{"n":0}])"));
}

// Asked for texts as well, each row's list comes as its JSON text: a string
// that reads as the list the arrays answer holds (quotes, escapes and all);
// texts without arrays keep the objects, and a texts that is no flag is
// refused before the statement runs.
TEST_F(SqlPluginTest, SelectAnswersEachListAsItsTextWhenAskedFor) {
  seed();
  const std::string query = "SELECT NULL AS n, 7 AS i, 2.5 AS r, 'Grüße \\ \"x\"' AS t, x'00ff10' AS b UNION ALL "
                            "SELECT 'x', 8, 0.1, char(10), x''";
  auto arrays = run("select", {{"db", kDb}, {"query", query}, {"values", json::array()}, {"arrays", true}});
  ASSERT_TRUE(arrays.ok) << arrays.value.dump();
  auto texts =
      run("select", {{"db", kDb}, {"query", query}, {"values", json::array()}, {"arrays", true}, {"texts", true}});
  ASSERT_TRUE(texts.ok) << texts.value.dump();
  ASSERT_EQ(texts.value.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(texts.value[i].is_string()) << texts.value.dump();
    // Parsing the text and comparing it with the arrays answer checks the content of both rows;
    // the exact spelling is pinned only for the first row below.
    EXPECT_EQ(json::parse(texts.value[i].get<std::string>()), arrays.value[i]);
  }
  EXPECT_EQ(texts.value[0], R"([null,7,2.5,"Grüße \\ \"x\"",[0,255,16]])");
  auto objects = select(query);
  // Without arrays, the texts flag has no effect and the rows stay objects.
  auto alone = run("select", {{"db", kDb}, {"query", query}, {"values", json::array()}, {"texts", true}});
  EXPECT_EQ(alone.value, objects.value);
  auto refused = run("select", {{"db", kDb}, {"query", "INSERT INTO users (name) VALUES ('Eve')"}, {"arrays", true}, {"texts", 1}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "invalid args `texts` for command `select`: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM users WHERE name = 'Eve'").value, json::parse(R"([{"n":0}])"));
}

// A whole quantity must not come back as 2.0, nor 1.5 lose its fraction. The dumps are compared
// because json equality treats 2 and 2.0 as the same. Element 1 of the insert's answer is the new
// row's id, which selects exactly the item just written.
TEST_F(SqlPluginTest, ItemQuantityReadsBackAsWrittenThroughJson) {
  seed();
  for (const json& q : {json(1.5), json(2)}) {
    auto ins = execute(
        "INSERT INTO invoice_items (invoice_id, position, description, quantity, unit_price, total) "
        "VALUES (1, 1, 'Work', ?, 10, 10)",
        {q});
    ASSERT_TRUE(ins.ok) << ins.value.dump();
    auto a = select("SELECT quantity FROM invoice_items WHERE id = ?", {ins.value[1]});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value[0].at("quantity").dump(), q.dump());
  }
}

struct FailureCase {
  const char* label;
  const char* query;
  json values;
  const char* error;
};

// SqlPluginTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in that base a second time.
class SqlPluginFailure : public SqlPluginTest, public ::testing::WithParamInterface<FailureCase> {};

// The same statement goes through execute and then select, and both must report the same text.
// This works only for statements that fail without changing anything, since the second run relies
// on the same seeded rows.
TEST_P(SqlPluginFailure, RejectsWithSqliteText) {
  seed();
  const auto& c = GetParam();
  auto a = execute(c.query, c.values);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, c.error);
  auto s = select(c.query, c.values);
  ASSERT_FALSE(s.ok);
  EXPECT_EQ(s.value, c.error);
}

// Several cases depend on the seed. RE-1 is already taken, and user 2 exists, so uniqueness is the
// only rule broken there; customer 1 cannot be deleted because the invoice refers to it. SQLite
// treats unbound parameters as NULL, so the count mismatch has to be detected before the statement
// runs: two placeholders and one value give "expects 2, 1 given".
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlPluginFailure,
    ::testing::Values(
        FailureCase{"unique_number",
                    "INSERT INTO invoices (invoice_number, user_id, customer_name, invoice_date, total_amount) "
                    "VALUES ('RE-1', 2, 'Other', '2024-01-01', 1)",
                    json::array(), "UNIQUE constraint failed: invoices.invoice_number"},
        FailureCase{"not_null", "INSERT INTO customers (created_by) VALUES (?)", json::array({1}),
                    "NOT NULL constraint failed: customers.name"},
        FailureCase{"foreign_key", "DELETE FROM customers WHERE id = ?", json::array({1}),
                    "FOREIGN KEY constraint failed"},
        FailureCase{"too_few_values", "SELECT * FROM users WHERE id = ? AND name = ?", json::array({1}),
                    "wrong number of parameters: the query expects 2, 1 given"},
        FailureCase{"too_many_values", "DELETE FROM users WHERE id = ?", json::array({1, 2}),
                    "wrong number of parameters: the query expects 1, 2 given"},
        FailureCase{"syntax", "SELEC 1", json::array(), "near \"SELEC\": syntax error"},
        FailureCase{"no_table", "SELECT * FROM missing_table", json::array(), "no such table: missing_table"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SqlPluginTest, StatementsRunInArrivalOrderOnOneConnection) {
  seed();
  // Sent without waiting: a transaction spanning calls works only when they
  // all reach the same connection in order.
  std::vector<std::future<Answer>> answers;
  answers.push_back(send(*plugin, app, "execute", {{"db", kDb}, {"query", "BEGIN"}, {"values", json::array()}}));
  for (int i = 0; i < 20; ++i) {
    answers.push_back(send(*plugin, app, "execute",
                           {{"db", kDb},
                            {"query", "INSERT INTO products (user_id, name, created_at, updated_at) VALUES (1, ?, 't', 't')"},
                            {"values", {"p" + std::to_string(i)}}}));
  }
  answers.push_back(send(*plugin, app, "execute", {{"db", kDb}, {"query", "ROLLBACK"}, {"values", json::array()}}));
  std::vector<Answer> got;
  for (auto& f : answers) got.push_back(f.get());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i].ok) << i << ": " << got[i].value.dump();
  // Answer 0 belongs to BEGIN, so insert i is answer i + 1. Its last inserted id must be i + 1
  // too: p0 gets 1 and p19 gets 20. A statement that overtook another would break the sequence.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i) + 1].value[1], i + 1);
  // The count is 0 only if ROLLBACK reached the connection that ran BEGIN, after all the inserts.
  EXPECT_EQ(select("SELECT COUNT(*) AS n FROM products").value[0].at("n"), 0);
}

// A page reloaded between BEGIN and COMMIT never sends the COMMIT; the next
// page must find the connection out of any transaction.
TEST_F(SqlPluginTest, ANewPageRollsBackWhatThePreviousOneLeftOpen) {
  seed();
  ASSERT_TRUE(execute("BEGIN IMMEDIATE").ok);
  ASSERT_TRUE(execute("INSERT INTO users (name) VALUES ('Half')").ok);
  // page_loaded returns no answer to wait for, so the select right after it also checks that the
  // rollback comes before any later statement. Two users remain, Ada and Bob; the uncommitted Half
  // is gone.
  plugin->page_loaded();
  auto count = select("SELECT COUNT(*) AS n FROM users");
  ASSERT_TRUE(count.ok) << count.value.dump();
  EXPECT_EQ(count.value[0].at("n"), 2);
  // SQLite refuses BEGIN inside an open transaction, so success here shows that none was left
  // over.
  EXPECT_TRUE(execute("BEGIN IMMEDIATE").ok);
  EXPECT_TRUE(execute("COMMIT").ok);
  // Without an open transaction a new page changes nothing.
  ASSERT_TRUE(execute("INSERT INTO users (name) VALUES ('Cy')").ok);
  // Cy was inserted outside any explicit transaction and is already committed, so this rollback
  // must not touch it and the count rises to 3.
  plugin->page_loaded();
  count = select("SELECT COUNT(*) AS n FROM users");
  EXPECT_EQ(count.value[0].at("n"), 3);
}

TEST_F(SqlPluginTest, AnswersFromTheDatabaseThread) {
  seed();
  auto a = select("SELECT 1 AS one");
  ASSERT_TRUE(a.ok);
  // The responder records the thread it is called on. Code that handles answers must not assume it
  // runs on the thread that sent the command.
  EXPECT_NE(a.thread, std::this_thread::get_id());
}

TEST_F(SqlPluginTest, CheckpointThroughSelect) {
  seed();
  auto a = select("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 1u);
  EXPECT_EQ(a.value[0].at("busy"), 0);
  EXPECT_EQ(std::filesystem::file_size(data / "invoice.db-wal"), 0u);
}

TEST_F(SqlPluginTest, CloseFoldsTheWalInAndStatementsFailUntilTheNextLoad) {
  seed();
  // The WAL must exist before the close, or its absence afterwards would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(data / "invoice.db-wal"));
  auto closed = run("close", {{"db", kDb}});
  ASSERT_TRUE(closed.ok) << closed.value.dump();
  EXPECT_EQ(closed.value, true);
  // SQLite removes the WAL and shared memory files when the last connection closes cleanly, so
  // their absence shows that no connection to the file was left behind.
  EXPECT_FALSE(std::filesystem::exists(data / "invoice.db-wal"));
  EXPECT_FALSE(std::filesystem::exists(data / "invoice.db-shm"));

  auto refused = select("SELECT * FROM users");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "database sqlite:invoice.db is not loaded");

  load();
  auto a = select("SELECT name FROM users ORDER BY id");
  ASSERT_TRUE(a.ok);
  // The rows written before the close are still there after reopening, so their content reached
  // the main file before the WAL was removed.
  EXPECT_EQ(a.value, json::parse(R"([{"name":"Ada"},{"name":"Bob"}])"));
}

TEST_F(SqlPluginTest, CloseWithoutDbClosesEveryDatabase) {
  seed();
  // A second open database is needed to show that a close without db reaches more than the program
  // database.
  ASSERT_TRUE(run("load", {{"db", "sqlite:other.db"}}).ok);
  auto closed = run("close", json::object());
  ASSERT_TRUE(closed.ok);
  EXPECT_FALSE(select("SELECT 1").ok);
  EXPECT_FALSE(run("select", {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}}).ok);
  // Closing what is not open is not an error.
  EXPECT_TRUE(run("close", json::object()).ok);
  EXPECT_TRUE(run("close", {{"db", "sqlite:never.db"}}).ok);
}

TEST_F(SqlPluginTest, OtherDatabasesGetNoMigrations) {
  ASSERT_TRUE(run("load", {{"db", "sqlite:scratch.db"}}).ok);
  auto a = run("select", {{"db", "sqlite:scratch.db"}, {"query", "SELECT name FROM sqlite_master"}});
  ASSERT_TRUE(a.ok);
  // The list is empty down to the migrations' own bookkeeping table, so nothing at all is created
  // in a database other than the program's.
  EXPECT_EQ(a.value, json::array());
}

// The program database gets its list indexes at every load, also when a
// restored or older file lacks them; other databases get none, and an index
// the file cannot take leaves the load working.
TEST_F(SqlPluginTest, LoadEnsuresTheListIndexesOfTheProgramDatabaseOnly) {
  // The replacement happens before the first load, so the fixture's default plug-in never opens
  // the file.
  plugin = make_sql_plugin("sqlite:invoice.db", db::migrations(), db::list_indexes());
  const std::string query = "SELECT name FROM sqlite_master WHERE name = 'idx_invoices_list'";
  load();
  EXPECT_EQ(select(query).value, json::parse(R"([{"name":"idx_invoices_list"}])"));
  // Dropping the index imitates a file that lacks it. The close makes the next load open the file
  // anew, and since the migrations are already recorded by then, the index has to come from the
  // step that runs at every load.
  ASSERT_TRUE(execute("DROP INDEX idx_invoices_list").ok);
  ASSERT_TRUE(run("close", {{"db", kDb}}).ok);
  load();
  EXPECT_EQ(select(query).value, json::parse(R"([{"name":"idx_invoices_list"}])"));

  ASSERT_TRUE(run("load", {{"db", "sqlite:scratch.db"}}).ok);
  auto other = run("select", {{"db", "sqlite:scratch.db"}, {"query", "SELECT name FROM sqlite_master"}});
  EXPECT_EQ(other.value, json::array());

  // No migrations are given and missing_table does not exist in the file, so creating the index
  // must fail. The load still succeeds, because the indexes are optional while a failing migration
  // is not.
  auto unfit = make_sql_plugin("sqlite:invoice.db", {}, {"CREATE INDEX IF NOT EXISTS i ON missing_table (x)"});
  auto a = call(*unfit, app, "load", {{"db", "sqlite:invoice.db"}});
  EXPECT_TRUE(a.ok) << a.value.dump();
}

// The program database's functions answer its statements with their own
// texts, failures included; other databases have none.
TEST_F(SqlPluginTest, FunctionsBelongToTheProgramDatabaseOnly) {
  // Each entry pairs the SQL name with a factory that returns the function, not with the function
  // itself. An error result stands for a failing call, triggered here by empty text.
  SqlFunctions functions = {{"reverse_text", [] {
                               return db::TextFunction([](std::string_view text) -> util::Result<std::string> {
                                 if (text.empty()) return util::err("Vault is locked");
                                 return std::string(text.rbegin(), text.rend());
                               });
                             }}};
  plugin = make_sql_plugin("sqlite:invoice.db", db::migrations(), {}, std::move(functions));
  load();
  // NULL has to give NULL without being passed on as empty text; the function would fail on that,
  // and the whole select with it.
  EXPECT_EQ(select("SELECT reverse_text('abc') AS r, reverse_text(NULL) AS n").value,
            json::parse(R"([{"r":"cba","n":null}])"));
  auto failed = select("SELECT reverse_text('')");
  ASSERT_FALSE(failed.ok);
  // The function's own message reaches the page unchanged, without a prefix from SQLite or the
  // plug-in.
  EXPECT_EQ(failed.value, "Vault is locked");
  ASSERT_TRUE(run("load", {{"db", "sqlite:scratch.db"}}).ok);
  auto other = run("select", {{"db", "sqlite:scratch.db"}, {"query", "SELECT reverse_text('abc')"}});
  ASSERT_FALSE(other.ok);
  EXPECT_EQ(other.value, "no such function: reverse_text");
}

TEST_F(SqlPluginTest, StatementOnADatabaseNeverLoaded) {
  // SELECT 1 would work on any database, so the error shows that execute does not open one on
  // demand.
  auto a = run("execute", {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}, {"values", json::array()}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, "database sqlite:other.db is not loaded");
}

struct UrlCase {
  const char* label;
  const char* url;
  const char* error;
};

class SqlPluginUrl : public SqlPluginTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(SqlPluginUrl, RefusesUrlsLeavingTheDataDirectory) {
  auto a = run("load", {{"db", GetParam().url}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, GetParam().error);
  // Both relative parent cases would land here: from data, ../x.db and sub/../../x.db each lead to
  // x.db in the directory above it.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "x.db"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlPluginUrl,
    ::testing::Values(
        UrlCase{"parent", "sqlite:../x.db",
                "Invalid database URL sqlite:../x.db: the file must lie inside the application data directory"},
        UrlCase{"nested_parent", "sqlite:sub/../../x.db",
                "Invalid database URL sqlite:sub/../../x.db: the file must lie inside the application data "
                "directory"},
        UrlCase{"absolute", "sqlite:/tmp/x.db",
                "Invalid database URL sqlite:/tmp/x.db: the file must lie inside the application data directory"},
        UrlCase{"absolute_after_slashes", "sqlite:///tmp/x.db",
                "Invalid database URL sqlite:///tmp/x.db: the file must lie inside the application data directory"},
        UrlCase{"backslash", "sqlite:..\\x.db",
                "Invalid database URL sqlite:..\\x.db: the file must lie inside the application data directory"},
        UrlCase{"other_scheme", "postgres:x.db", "Invalid database URL postgres:x.db: it must begin with sqlite:"},
        UrlCase{"no_file", "sqlite:", "Invalid database URL sqlite:: it names no file"},
        UrlCase{"folder_only", "sqlite:sub/", "Invalid database URL sqlite:sub/: it names no file"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SqlPluginTest, NestedNameInsideTheDataDirectoryIsAllowed) {
  // The two slashes after the scheme are dropped, so the name is read as sub/x.db below the data
  // directory, and the load creates the missing folder sub.
  ASSERT_TRUE(run("load", {{"db", "sqlite://sub/x.db"}}).ok);
  EXPECT_TRUE(std::filesystem::exists(data / "sub" / "x.db"));
}

struct ArgCase {
  const char* label;
  const char* command;
  json args;
  const char* error;
};

class SqlPluginArgs : public SqlPluginTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(SqlPluginArgs, RefusesMalformedArguments) {
  // The database is loaded first, so a refusal comes from the arguments and not from a database
  // that is not open.
  load();
  auto a = run(GetParam().command, GetParam().args);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value, GetParam().error);
}

// A missing key and a key of the wrong type have different texts, and both name the key and the
// command. For close, db may be absent, which closes everything, but a db that is present must be
// a string; true is refused instead of being taken as absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlPluginArgs,
    ::testing::Values(
        ArgCase{"load_without_db", "load", json::object(),
                "invalid args `db` for command `load`: command load missing required key db"},
        ArgCase{"db_not_text", "select", {{"db", 5}, {"query", "SELECT 1"}},
                "invalid args `db` for command `select`: invalid type: integer `5`, expected a string"},
        ArgCase{"query_missing", "execute", {{"db", "sqlite:invoice.db"}},
                "invalid args `query` for command `execute`: command execute missing required key query"},
        ArgCase{"values_not_a_list", "execute", {{"db", "sqlite:invoice.db"}, {"query", "SELECT ?"}, {"values", "x"}},
                "invalid args `values` for command `execute`: invalid type: string \"x\", expected a sequence"},
        ArgCase{"close_db_not_text", "close", {{"db", true}},
                "invalid args `db` for command `close`: invalid type: boolean `true`, expected a string"},
        ArgCase{"unknown_command", "drop", json::object(), "plugin sql has no command drop"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SqlPluginTest, MissingValuesBindNothing) {
  seed();
  // Leaving out values equals sending an empty list, which fits a query without placeholders; the
  // result is the two seeded users.
  auto a = run("select", {{"db", kDb}, {"query", "SELECT COUNT(*) AS n FROM users"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value[0].at("n"), 2);
}

}  // namespace
}  // namespace plugins::sql::testing
