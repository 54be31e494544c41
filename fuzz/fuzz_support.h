// What the fuzz targets share: taking an input apart, a failure that
// libFuzzer reports with its reproducer, and a migrated database in memory.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/migrate.h"
#include "db/migrations.h"

namespace fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property of the code under test that did not hold: libFuzzer saves the
// input as a crash file.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void expect(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

// The text up to the first line feed, which `rest` then starts after; all of
// `rest` when it holds none.
inline std::string_view take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

// The first byte, or 0 for an empty input.
inline std::uint8_t take_byte(std::string_view& rest) {
  if (rest.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(rest.front());
  rest.remove_prefix(1);
  return b;
}

// A database in memory with the program's migrations and the rows `seed_sql`
// writes, built once; each input gets a fresh copy of it, so no input sees
// what an earlier one wrote.
class MemoryDatabase {
 public:
  explicit MemoryDatabase(const char* seed_sql) : template_(open_memory()) {
    if (auto s = db::migrate(template_, db::migrations()); !s) fail("migrations", s.error());
    if (auto s = template_.exec_script(seed_sql); !s) fail("seed rows", s.error());
  }

  db::Connection fresh_copy() const {
    db::Connection copy = open_memory();
    sqlite3_backup* backup = sqlite3_backup_init(copy.raw(), "main", template_.raw(), "main");
    if (backup == nullptr) fail("backup start", sqlite3_errmsg(copy.raw()));
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) fail("backup step", sqlite3_errstr(rc));
    return copy;
  }

 private:
  static db::Connection open_memory() {
    auto conn = db::Connection::open(":memory:");
    if (!conn) fail("open in-memory database", conn.error());
    return std::move(conn).value();
  }
  db::Connection template_;
};

// One user with a customer, an invoice with an item, a quote with an item
// and a product, as the interface writes them.
inline constexpr const char* kSeedRows = R"SQL(
INSERT INTO users (id, name, created_at, updated_at, uuid) VALUES
  (1, 'Anna', '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z', 'user-1');
INSERT INTO customers (id, name, created_by, created_at, updated_at, uuid) VALUES
  (1, 'enc:Kunde', 1, '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z', 'cust-1');
INSERT INTO invoices (id, uuid, invoice_number, user_id, customer_id, customer_name, invoice_date,
  total_amount, status, created_at, updated_at) VALUES (1, 'inv-1', 'RE-0001', 1, 1, 'Kunde GmbH',
  '2024-05-01', 119.0, 'sent', '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z');
INSERT INTO invoice_items (id, invoice_id, position, description, quantity, unit_price, total,
  tax_rate, uuid) VALUES (1, 1, 1, 'Beratung', 1.5, 40.0, 60.0, 19.0, 'item-1');
INSERT INTO quotes (id, user_id, customer_id, quote_number, customer_name, quote_date, valid_until,
  total_amount, created_at, updated_at, uuid) VALUES (1, 1, 1, 'AN-0001', 'Kunde GmbH', '2024-05-01',
  '2024-06-01', 50.0, '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z', 'quote-1');
INSERT INTO quote_items (id, quote_id, position, description, quantity, unit_price, total, uuid)
  VALUES (1, 1, 1, 'Angebot', 1.0, 50.0, 50.0, 'qitem-1');
INSERT INTO products (id, user_id, name, unit_price, created_at, updated_at, uuid) VALUES
  (1, 1, 'Stunde', 80.0, '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z', 'prod-1');
)SQL";

}  // namespace fuzz
