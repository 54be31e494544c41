// A migrated "invoice.db" in a fresh application data folder, and the rows the
// interface would write, for the tests of the sync commands that open the
// database themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"
#include "support/program_database.h"
#include "sync_test_support.h"

namespace devsync::testing {

// Each folder its own, so two installations in one test never share one.
class DataFolder : public testing_support::ProgramDataFolder {
 public:
  void exec(const std::string& sql, std::vector<db::Value> params = {}) const {
    auto conn = open();
    auto r = conn.execute(sql, params);
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << sql;
  }
  std::vector<db::Row> query(const std::string& sql, std::vector<db::Value> params = {}) const {
    auto conn = open();
    auto r = conn.query(sql, params);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()) << "\n" << sql;
    return r.ok() ? std::move(r).value() : std::vector<db::Row>{};
  }
  std::int64_t count(const std::string& table) const {
    auto rows = query("SELECT COUNT(*) FROM " + table);
    return rows.empty() ? -1 : std::get<std::int64_t>(rows[0].values[0]);
  }
  // Every row of a table, ordered by id, as text.
  std::string dump(const std::string& table) const {
    std::string out;
    for (const auto& row : query("SELECT * FROM " + table + " ORDER BY id")) {
      for (std::size_t i = 0; i < row.values.size(); ++i) {
        out += (*row.columns)[i].name + "=";
        std::visit(
            [&out](const auto& v) {
              using T = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<T, std::nullptr_t>) out += "NULL";
              else if constexpr (std::is_same_v<T, std::int64_t>) out += "i" + std::to_string(v);
              else if constexpr (std::is_same_v<T, double>) out += "r" + std::to_string(v);
              else if constexpr (std::is_same_v<T, std::string>) out += "'" + v + "'";
              else out += "blob" + std::to_string(v.size());
            },
            row.values[i]);
        out += ";";
      }
      out += "\n";
    }
    return out;
  }

  // One user with a customer, an invoice with two items, a quote with an
  // item and a product, as the interface writes them.
  void seed() const {
    exec("INSERT INTO users (id, name, created_at, updated_at, uuid) VALUES "
         "(1, 'Anna', '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z', 'user-1')");
    exec("INSERT INTO customers (id, name, created_by, created_at, updated_at, uuid) VALUES "
         "(1, 'enc:Kunde', 1, '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z', 'cust-1')");
    exec("INSERT INTO invoices (id, uuid, invoice_number, user_id, customer_id, customer_name, invoice_date, "
         "total_amount, status, created_at, updated_at) VALUES (1, 'inv-1', 'RE-0001', 1, 1, 'Kunde GmbH', "
         "'2024-05-01', 119.0, 'sent', '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z')");
    exec("INSERT INTO invoice_items (id, invoice_id, position, description, quantity, unit_price, total, "
         "tax_rate, uuid) VALUES (1, 1, 1, 'Beratung', 1.5, 40.0, 60.0, 19.0, 'item-1'), "
         "(2, 1, 2, 'Reise \"Nord\"\n', 1, 40.0, 40.0, 19.0, 'item-2')");
    exec("INSERT INTO quotes (id, user_id, customer_id, quote_number, customer_name, quote_date, valid_until, "
         "total_amount, created_at, updated_at, uuid) VALUES (1, 1, 1, 'AN-0001', 'Kunde GmbH', '2024-05-01', "
         "'2024-06-01', 50.0, '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z', 'quote-1')");
    exec("INSERT INTO quote_items (id, quote_id, position, description, quantity, unit_price, total, uuid) "
         "VALUES (1, 1, 1, 'Angebot', 1.0, 50.0, 50.0, 'qitem-1')");
    exec("INSERT INTO products (id, user_id, name, unit_price, created_at, updated_at, uuid) VALUES "
         "(1, 1, 'Stunde', 80.0, '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z', 'prod-1')");
  }
};

}  // namespace devsync::testing
