// Table and column name checks for SQL text built by device sync. Hand-written
// matching: the column rule is a plain identifier, which needs no pattern
// engine.
#include "sync/sql_names.h"

#include <string>

namespace devsync {
namespace {

constexpr std::string_view kSyncTables[] = {
    "users",        "quotes",       "invoices",      "products",      "customers",
    "quote_items",  "sync_device",  "sync_outbox",   "sync_cursor",   "appointments",
    "company_info", "invoice_items", "sync_metadata",
};

constexpr std::size_t kMaxColumnName = 64;

bool is_letter_or_underscore(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_valid_table_name(std::string_view name) {
  for (std::string_view table : kSyncTables) {
    if (table.size() == name.size() && table == name) return true;
  }
  return false;
}

bool is_valid_column_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxColumnName) return false;
  if (!is_letter_or_underscore(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!is_letter_or_underscore(c) && !is_digit(c)) return false;
  }
  return true;
}

util::Status validate_table_name(std::string_view name) {
  if (is_valid_table_name(name)) return {};
  return util::err("Invalid table name: " + std::string(name));
}

util::Status validate_column_name(std::string_view name) {
  if (is_valid_column_name(name)) return {};
  return util::err("Invalid column name: " + std::string(name));
}

}  // namespace devsync
