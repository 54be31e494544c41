// A new database run through every migration must end with exactly the final
// schema: tables, column order, types, NOT NULL, defaults, primary keys,
// references with their delete actions, and indexes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/migrate.h"
#include "db_test_support.h"

namespace db::testing {
namespace {

struct ColumnSpec {
  ColumnSpec(std::string n, std::string t, bool nn = false, std::string d = "", int p = 0)
      : name(std::move(n)), type(std::move(t)), notnull(nn), dflt(std::move(d)), pk(p) {}
  std::string name;
  std::string type;
  bool notnull;
  std::string dflt;  // as PRAGMA table_info shows it; empty for none
  int pk;            // place in the primary key, 0 outside it
};

// Short names for the notnull argument. N has to be written out where a default or key place
// follows it, as in {"paid", "INTEGER", N, "0"}, since arguments are matched by position.
constexpr bool NN = true;
constexpr bool N = false;

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// The map's order by table name means nothing, but the order inside each vector does, because the
// column test compares by index. ALTER TABLE ADD COLUMN appends, so a column added by a later
// migration belongs at the end of its list, as notes does in invoice_items.
const std::map<std::string, std::vector<ColumnSpec>>& expected_tables() {
  // Defaults are the SQL text of the expression, so a string keeps its quotes ('draft') and a
  // number has none (0). The id columns are marked N although they are keys, because table_info
  // reports notnull only where NOT NULL was declared. The same holds for the text key of
  // sync_cursor, whereas the two key columns of sync_metadata declare it and take places 1 and 2.
  static const std::map<std::string, std::vector<ColumnSpec>> t = {
      {"users",
       {{"id", "INTEGER", N, "", 1},
        {"name", "TEXT", NN},
        {"created_at", "TEXT"},
        {"updated_at", "TEXT"},
        {"onboarding_completed", "INTEGER", NN, "0"},
        {"uuid", "TEXT"},
        {"is_deleted", "INTEGER", NN, "0"}}},
      {"customers",
       {{"id", "INTEGER", N, "", 1},
        {"name", "TEXT", NN},
        {"email", "TEXT"},
        {"phone", "TEXT"},
        {"company_name", "TEXT"},
        {"vat_number", "TEXT"},
        {"address", "TEXT"},
        {"postal_code", "TEXT"},
        {"city", "TEXT"},
        {"country", "TEXT"},
        {"created_by", "INTEGER", NN},
        {"created_at", "TEXT"},
        {"updated_at", "TEXT"},
        {"uuid", "TEXT"},
        {"is_deleted", "INTEGER", NN, "0"}}},
      {"appointments",
       {{"id", "INTEGER", N, "", 1},
        {"customer_id", "INTEGER", NN},
        {"user_id", "INTEGER", NN},
        {"title", "TEXT", NN},
        {"description", "TEXT"},
        {"notes", "TEXT"},
        {"start_time", "TEXT", NN},
        {"end_time", "TEXT", NN},
        {"paid", "INTEGER", N, "0"},
        {"price", "REAL", N, "0"},
        {"invoice_id", "INTEGER"},
        {"created_at", "TEXT"},
        {"updated_at", "TEXT"},
        {"uuid", "TEXT"},
        {"is_deleted", "INTEGER", NN, "0"}}},
      {"invoices",
       {{"id", "INTEGER", N, "", 1},
        {"uuid", "TEXT"},
        {"invoice_number", "TEXT", NN},
        {"user_id", "INTEGER", NN},
        {"customer_id", "INTEGER"},
        {"customer_name", "TEXT", NN},
        {"customer_email", "TEXT"},
        {"customer_phone", "TEXT"},
        {"customer_address", "TEXT"},
        {"customer_postal_code", "TEXT"},
        {"customer_city", "TEXT"},
        {"customer_country", "TEXT"},
        {"invoice_date", "TEXT", NN},
        {"due_date", "TEXT"},
        {"delivery_date", "TEXT"},
        {"reference_number", "TEXT"},
        {"header_text", "TEXT"},
        {"footer_text", "TEXT"},
        {"total_amount", "REAL", NN},
        {"status", "TEXT", N, "'draft'"},
        {"notes", "TEXT"},
        {"pdf_data", "TEXT"},
        {"locked_at", "TEXT"},
        {"is_deleted", "INTEGER", NN, "0"},
        {"created_at", "TEXT"},
        {"updated_at", "TEXT"},
        {"currency", "TEXT", N, "'EUR'"},
        {"paid_at", "TEXT"},
        {"customer_company", "TEXT"}}},
      {"invoice_items",
       {{"id", "INTEGER", N, "", 1},
        {"invoice_id", "INTEGER", NN},
        {"appointment_id", "INTEGER"},
        {"position", "INTEGER", NN},
        {"description", "TEXT", NN},
        {"quantity", "INTEGER", N, "1"},
        {"unit_price", "REAL", NN},
        {"total", "REAL", NN},
        {"unit", "TEXT", NN, "'piece'"},
        {"tax_rate", "REAL", NN, "0"},
        {"discount", "REAL", NN, "0"},
        {"uuid", "TEXT"},
        {"is_deleted", "INTEGER", NN, "0"},
        {"notes", "TEXT"}}},
      {"company_info",
       {{"id", "INTEGER", N, "", 1},
        {"user_id", "INTEGER", NN},
        {"company_name", "TEXT"},
        {"address", "TEXT"},
        {"postal_code", "TEXT"},
        {"city", "TEXT"},
        {"country", "TEXT"},
        {"vat_number", "TEXT"},
        {"tax_number", "TEXT"},
        {"tax_percentage", "REAL"},
        {"iban", "TEXT"},
        {"bic", "TEXT"},
        {"logo", "TEXT"},
        {"created_at", "TEXT"},
        {"updated_at", "TEXT"},
        {"bank_name", "TEXT"},
        {"default_invoice_header", "TEXT"},
        {"default_invoice_footer", "TEXT"},
        {"default_quote_header", "TEXT"},
        {"default_quote_footer", "TEXT"},
        {"contact_person", "TEXT"},
        {"uuid", "TEXT"},
        {"is_deleted", "INTEGER", NN, "0"},
        {"default_currency", "TEXT", N, "'EUR'"}}},
      {"quotes",
       {{"id", "INTEGER", N, "", 1},
        {"quote_number", "TEXT", NN},
        {"user_id", "INTEGER", NN},
        {"customer_id", "INTEGER", NN},
        {"customer_name", "TEXT", NN},
        {"customer_email", "TEXT"},
        {"customer_phone", "TEXT"},
        {"customer_address", "TEXT"},
        {"customer_postal_code", "TEXT"},
        {"customer_city", "TEXT"},
        {"customer_country", "TEXT"},
        {"quote_date", "TEXT", NN},
        {"valid_until", "TEXT"},
        {"total_amount", "REAL", NN, "0"},
        {"status", "TEXT", NN, "'draft'"},
        {"notes", "TEXT"},
        {"pdf_data", "TEXT"},
        {"created_at", "TEXT", NN},
        {"updated_at", "TEXT", NN},
        {"header_text", "TEXT"},
        {"footer_text", "TEXT"},
        {"uuid", "TEXT"},
        {"is_deleted", "INTEGER", NN, "0"},
        {"currency", "TEXT", N, "'EUR'"},
        {"customer_company", "TEXT"}}},
      {"quote_items",
       {{"id", "INTEGER", N, "", 1},
        {"quote_id", "INTEGER", NN},
        {"position", "INTEGER", NN},
        {"description", "TEXT", NN},
        {"quantity", "REAL", NN, "1"},
        {"unit_price", "REAL", NN, "0"},
        {"total", "REAL", NN, "0"},
        {"unit", "TEXT", NN, "'piece'"},
        {"tax_rate", "REAL", NN, "0"},
        {"discount", "REAL", NN, "0"},
        {"uuid", "TEXT"},
        {"is_deleted", "INTEGER", NN, "0"},
        {"notes", "TEXT"}}},
      {"products",
       {{"id", "INTEGER", N, "", 1},
        {"user_id", "INTEGER", NN},
        {"name", "TEXT", NN},
        {"description", "TEXT"},
        {"unit_price", "REAL", NN, "0"},
        {"unit", "TEXT", NN, "'piece'"},
        {"tax_rate", "REAL", NN, "0"},
        {"created_at", "TEXT", NN},
        {"updated_at", "TEXT", NN},
        {"uuid", "TEXT"},
        {"is_deleted", "INTEGER", NN, "0"}}},
      {"sync_device",
       {{"id", "INTEGER", N, "", 1},
        {"device_id", "TEXT", NN},
        {"device_name", "TEXT"},
        {"is_self", "INTEGER", NN, "0"},
        {"last_seen_at", "TEXT"},
        {"created_at", "TEXT", NN}}},
      {"sync_metadata",
       {{"entity_uuid", "TEXT", NN, "", 1},
        {"entity_type", "TEXT", NN, "", 2},
        {"hlc_wall_time", "INTEGER", NN},
        {"hlc_logical", "INTEGER", NN},
        {"hlc_node_id", "TEXT", NN},
        {"checksum", "TEXT", NN},
        {"is_synced", "INTEGER", NN, "0"},
        {"synced_at", "TEXT"},
        {"created_at", "TEXT", NN},
        {"updated_at", "TEXT", NN}}},
      {"sync_outbox",
       {{"id", "INTEGER", N, "", 1},
        {"message_id", "TEXT", NN},
        {"entity_uuid", "TEXT", NN},
        {"entity_type", "TEXT", NN},
        {"operation", "TEXT", NN},
        {"payload", "TEXT", NN},
        {"hlc_wall_time", "INTEGER", NN},
        {"hlc_logical", "INTEGER", NN},
        {"attempts", "INTEGER", NN, "0"},
        {"last_attempt_at", "TEXT"},
        {"created_at", "TEXT", NN}}},
      {"sync_cursor",
       {{"stream_name", "TEXT", N, "", 1},
        {"sequence_number", "INTEGER", NN},
        {"last_message_id", "TEXT"},
        {"updated_at", "TEXT", NN}}},
      {"templates",
       {{"id", "INTEGER", N, "", 1},
        {"uuid", "TEXT"},
        {"user_id", "INTEGER", NN},
        {"name", "TEXT", NN},
        {"header_text", "TEXT"},
        {"footer_text", "TEXT"},
        {"notes", "TEXT"},
        {"currency", "TEXT", N, "'EUR'"},
        {"is_deleted", "INTEGER", NN, "0"},
        {"created_at", "TEXT", NN},
        {"updated_at", "TEXT", NN}}},
      {"template_items",
       {{"id", "INTEGER", N, "", 1},
        {"template_id", "INTEGER", NN},
        {"position", "INTEGER", NN},
        {"description", "TEXT", NN},
        {"notes", "TEXT"},
        {"quantity", "REAL", NN, "1"},
        {"unit", "TEXT", NN, "'piece'"},
        {"unit_price", "REAL", NN, "0"},
        {"tax_rate", "REAL", NN, "0"},
        {"discount", "REAL", NN, "0"},
        {"is_deleted", "INTEGER", NN, "0"}}},
  };
  return t;
}

// (table, column, parent table, parent column, on delete)
using ForeignKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;

// The item tables cascade from their own document; the other references are NO ACTION, so a parent
// that is still in use cannot be deleted. The two can meet: deleting an invoice would cascade to
// its items, yet it is refused while an appointment points at that invoice. Being a set, it can be
// compared with whatever order SQLite lists the keys in.
const std::set<ForeignKey>& expected_foreign_keys() {
  static const std::set<ForeignKey> fks = {
      {"customers", "created_by", "users", "id", "NO ACTION"},
      {"appointments", "customer_id", "customers", "id", "NO ACTION"},
      {"appointments", "user_id", "users", "id", "NO ACTION"},
      {"appointments", "invoice_id", "invoices", "id", "NO ACTION"},
      {"invoices", "user_id", "users", "id", "NO ACTION"},
      {"invoices", "customer_id", "customers", "id", "NO ACTION"},
      {"invoice_items", "invoice_id", "invoices", "id", "CASCADE"},
      {"invoice_items", "appointment_id", "appointments", "id", "NO ACTION"},
      {"company_info", "user_id", "users", "id", "NO ACTION"},
      {"quotes", "user_id", "users", "id", "NO ACTION"},
      {"quotes", "customer_id", "customers", "id", "NO ACTION"},
      {"quote_items", "quote_id", "quotes", "id", "CASCADE"},
      {"products", "user_id", "users", "id", "NO ACTION"},
      {"templates", "user_id", "users", "id", "NO ACTION"},
      {"template_items", "template_id", "templates", "id", "CASCADE"},
  };
  return fks;
}

// (table, index columns joined by ",", unique, origin): origin "c" for CREATE
// INDEX, "u" for a UNIQUE constraint, "pk" for a non-rowid primary key.
using IndexSpec = std::tuple<std::string, std::string, std::string, bool, std::string>;  // + name

// The tuple holds table, index name, columns, unique and origin in that order, with the name in
// second place. The index test builds its tuples the same way, so both must change together.
std::set<IndexSpec> expected_indexes() {
  std::set<IndexSpec> out;
  // These are the tables with a uuid column. template_items has none, and the sync tables identify
  // entities by entity_uuid or not at all, so they are absent here. A new table with a uuid needs
  // an entry.
  for (const char* t : {"users", "customers", "appointments", "invoices", "invoice_items", "quotes", "quote_items",
                        "products", "company_info", "templates"}) {
    // Starting from a std::string makes the + signs join text, since t is a plain char pointer.
    // For users the name becomes idx_users_uuid.
    out.insert({t, std::string("idx_") + t + "_uuid", "uuid", true, "c"});
  }
  // SQLite itself creates and names the index behind a UNIQUE constraint: sqlite_autoindex_, the
  // table, and a number counted from 1 within that table. A second such constraint on invoices
  // would show up as sqlite_autoindex_invoices_2.
  out.insert({"invoices", "sqlite_autoindex_invoices_1", "invoice_number", true, "u"});
  out.insert({"quotes", "sqlite_autoindex_quotes_1", "quote_number", true, "u"});
  out.insert({"sync_device", "sqlite_autoindex_sync_device_1", "device_id", true, "u"});
  out.insert({"sync_outbox", "sqlite_autoindex_sync_outbox_1", "message_id", true, "u"});
  // A primary key gets an index of its own only when it is not an INTEGER PRIMARY KEY, which is
  // the rowid itself. That is why the tables keyed by id have no "pk" entry.
  out.insert({"sync_metadata", "sqlite_autoindex_sync_metadata_1", "entity_uuid,entity_type", true, "pk"});
  out.insert({"sync_cursor", "sqlite_autoindex_sync_cursor_1", "stream_name", true, "pk"});
  // Column order is part of the expectation, because an index serves lookups by its leading
  // columns: this one can find rows by is_synced alone, but not by entity_type alone.
  out.insert({"sync_metadata", "idx_sync_metadata_unsynced", "is_synced,entity_type", false, "c"});
  out.insert({"sync_metadata", "idx_sync_metadata_hlc", "hlc_wall_time,hlc_logical", false, "c"});
  out.insert({"sync_outbox", "idx_sync_outbox_pending", "attempts,created_at", false, "c"});
  return out;
}

std::string text_of(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return "";
}

// The connection comes out of the folder already at the last version, so the tests read the schema
// without migrating first. The folder is declared first so that it outlives the connection.
class FinalSchema : public ::testing::Test {
 protected:
  ProgramDataFolder folder;
  Connection db = folder.open();
};

// Leaves out SQLite's own tables, such as sqlite_sequence, which appears as soon as a table uses
// AUTOINCREMENT, and the table in which migrations are recorded. What remains is comparable with
// the names in expected_tables.
std::set<std::string> user_tables(Connection& db) {
  std::set<std::string> names;
  for (auto& v : column_values(db,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                               "AND name <> ?",
                               {std::string(kMigrationTable)})) {
    names.insert(text_of(v));
  }
  return names;
}

// A new migration means raising the 31 here, in the repeat test below and in the upgrade tests.
// The vectors are compared in order, so a gap, a repeat or a version out of sequence fails.
TEST_F(FinalSchema, EndsAtVersion31WithEveryVersionRecorded) {
  auto applied = applied_versions(db);
  ASSERT_TRUE(applied.ok()) << applied.error();
  std::vector<std::int64_t> want;
  for (std::int64_t v = 1; v <= 31; ++v) want.push_back(v);
  EXPECT_EQ(*applied, want);
  // A table name cannot be a bound parameter, so it is joined into the text. The count is 1 only
  // if version 26 was recorded together with its own description.
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM " + std::string(kMigrationTable) +
                               " WHERE description = 'make customer_id nullable in invoices table' AND version = 26"),
            1);
}

// Equality of sets works both ways: a table that is missing fails, and so does one that a
// migration left behind, for instance a temporary copy from a rebuild.
TEST_F(FinalSchema, HasExactlyTheExpectedTables) {
  std::set<std::string> want;
  for (const auto& [name, cols] : expected_tables()) want.insert(name);
  EXPECT_EQ(user_tables(db), want);
}

TEST_F(FinalSchema, EveryTableHasItsColumnsInOrder) {
  for (const auto& [table, want] : expected_tables()) {
    auto rows = db.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                         std::vector<Value>{table});
    ASSERT_TRUE(rows.ok()) << rows.error();
    // Stops before the loop would index past the shorter list. A table that does not exist gives
    // zero rows rather than an error, so it is caught here as well.
    ASSERT_EQ(rows->size(), want.size()) << table;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& r = (*rows)[i].values;
      // Adds the place to the failures of the five checks below, for example "invoices.status",
      // which the compared values alone would not show.
      SCOPED_TRACE(table + "." + want[i].name);
      EXPECT_EQ(text_of(r[0]), want[i].name);
      EXPECT_EQ(text_of(r[1]), want[i].type);
      EXPECT_EQ(std::get<std::int64_t>(r[2]) != 0, want[i].notnull);
      EXPECT_EQ(text_of(r[3]), want[i].dflt);
      EXPECT_EQ(std::get<std::int64_t>(r[4]), want[i].pk);
    }
  }
}

TEST_F(FinalSchema, EveryIdIsAnAutoincrementKey) {
  for (const auto& [table, cols] : expected_tables()) {
    // Passes over sync_metadata and sync_cursor, whose keys are text columns.
    if (cols.front().name != "id") continue;
    auto sql = std::get<std::string>(single_value(db, "SELECT sql FROM sqlite_master WHERE name = ?", {table}));
    EXPECT_NE(sql.find("id INTEGER PRIMARY KEY AUTOINCREMENT"), std::string::npos) << table;
  }
}

// A table without references gives no rows and adds nothing to the set, so an unexpected foreign
// key on it still shows up in the final comparison. The column names from, table and to are quoted
// because they are SQL keywords.
TEST_F(FinalSchema, ReferencesAndDeleteActions) {
  std::set<ForeignKey> got;
  for (const auto& [table, cols] : expected_tables()) {
    auto rows = db.query("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?)",
                         std::vector<Value>{table});
    ASSERT_TRUE(rows.ok()) << rows.error();
    for (auto& r : *rows) {
      got.insert({table, text_of(r.values[0]), text_of(r.values[1]), text_of(r.values[2]), text_of(r.values[3])});
    }
  }
  EXPECT_EQ(got, expected_foreign_keys());
}

// Two levels of queries: the index list of a table, then the columns of each index. Indexes made
// by SQLite are listed along with those from CREATE INDEX, which is why the expected set has to
// name both kinds.
TEST_F(FinalSchema, IndexesAreExactlyTheExpectedOnes) {
  std::set<IndexSpec> got;
  for (const auto& [table, cols] : expected_tables()) {
    auto indexes = db.query("SELECT name, \"unique\", origin FROM pragma_index_list(?)", std::vector<Value>{table});
    ASSERT_TRUE(indexes.ok()) << indexes.error();
    for (auto& ix : *indexes) {
      std::string name = text_of(ix.values[0]);
      std::string columns;
      // Sorting by seqno gives the columns in index order, so the key of sync_metadata is joined
      // as "entity_uuid,entity_type" and the reverse order would not match.
      for (auto& c : column_values(db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno", {name})) {
        columns += (columns.empty() ? "" : ",") + text_of(c);
      }
      got.insert({table, name, columns, std::get<std::int64_t>(ix.values[1]) != 0, text_of(ix.values[2])});
    }
  }
  EXPECT_EQ(got, expected_indexes());
}

// user_tables looks at entries of type 'table', so a leftover trigger or view would pass the table
// check unnoticed.
TEST_F(FinalSchema, HasNoTriggersOrViews) {
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), 0);
}

// Runs the full list against a database that already has it. The stored SQL must stay the same,
// and the count of 31 shows that no version was recorded a second time.
TEST_F(FinalSchema, RunningAgainChangesNothing) {
  auto before = column_values(db, "SELECT sql FROM sqlite_master ORDER BY name");
  auto s = migrate(db, migrations());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(column_values(db, "SELECT sql FROM sqlite_master ORDER BY name"), before);
  EXPECT_EQ(single_int(db, "SELECT COUNT(*) FROM " + std::string(kMigrationTable)), 31);
}

// The two settings last differently: WAL mode is stored in the database file, while foreign_keys
// belongs to one connection and has to be switched on whenever one is opened. The cascades and
// refused deletions depend on the second.
TEST_F(FinalSchema, ConnectionRunsInWalModeWithForeignKeysOn) {
  EXPECT_EQ(single_value(db, "PRAGMA journal_mode"), Value(std::string("wal")));
  EXPECT_EQ(single_int(db, "PRAGMA foreign_keys"), 1);
}

}  // namespace
}  // namespace db::testing
