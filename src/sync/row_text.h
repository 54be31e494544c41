// One database row as the compact JSON object text a snapshot carries for it:
// members in byte order of the column names, each value written by the kind
// its column's declared type gives, null for NULL. It reads the row as the
// connection answers it (db::Row), with each column's declared type.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "util/result.h"

namespace devsync {

enum class ColumnKind { Boolean, Integer, Text, Blob, Real, Other };

// The kind of a declared type, compared without regard to letter case; the
// first rule that matches decides: exactly "bool"/"boolean"; exactly
// "date"/"time"/"datetime"/"timestamp" (other); contains "int"; contains
// "char", "clob" or "text"; contains "blob"; contains "real", "floa" or
// "doub"; anything else (other).
ColumnKind column_kind(std::string_view declared_type);

// The row text, or "Failed to serialize row: <cause>" (a text or name that is
// not UTF-8). A value of the column's kind is written as the kind says:
// integers as integers, reals always with a fraction or exponent (null when
// infinite), texts as strings, blobs as padded Base64 strings, booleans as
// true/false. A value SQLite stores in another class than the kind's (a
// quantity of 1.5 in an INTEGER column, a text in a REAL column) is written
// by its own class, so it comes back as it was and is never cut to the kind.
// Of two columns with one name only the later is written.
util::Result<std::string> row_to_json_text(const db::Row& row);

// The row texts of many rows with one set of columns (the rows of one
// query), with the columns' order, kinds and name checks worked out once.
// Each text is the one row_to_json_text gives for the same row.
class RowTextLayout {
 public:
  // The columns as the statement answers them (db::Statement::columns).
  explicit RowTextLayout(std::shared_ptr<const std::vector<db::Column>> columns);

  // `values` holds one value per column, in the columns' order. Errors are
  // those of row_to_json_text, met in the same order.
  util::Result<std::string> text(const std::vector<db::Value>& values) const;

  // Appends the row text of `values` (one per column, in the columns'
  // order) as a snapshot's list holds it, a JSON string (the text escaped
  // once more): the very bytes append_json_string would append for text()
  // of the same values, written in one pass without the text itself. Errors
  // are text()'s, met in the same order, and nothing is appended then.
  util::Status append_listed(std::string& out, std::span<const db::ValueView> values) const;

 private:
  struct Member {
    std::size_t index;  // of the value written
    ColumnKind kind;
  };
  std::shared_ptr<const std::vector<db::Column>> columns_;
  std::vector<Member> members_;  // in byte order of the names, one per name
  std::vector<std::string> name_errors_;  // per column: why its name is no UTF-8, or empty
  std::vector<std::string> listed_keys_;  // per member: its key and colon, escaped once more
};

}  // namespace devsync
