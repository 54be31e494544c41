// One database row as the compact JSON object text a snapshot carries for it:
// members in byte order of the column names, each value written by the kind
// its column's declared type gives, null for NULL. The row model here is
// filled from SQLite by the snapshot export; it needs no database itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace devsync {

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// A stored value by its storage class: NULL, integer, real, text or blob.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

struct RowColumn {
  std::string name;
  std::string declared_type;  // as the table's schema declares it; may be empty
  SqlValue value;
};

using Row = std::vector<RowColumn>;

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
util::Result<std::string> row_to_json_text(const Row& row);

}  // namespace devsync
