// Guards for the table and column names that device sync splices into SQL
// text (values always travel as bound parameters). Both are pure checks.
#pragma once

#include <string_view>

#include "util/result.h"

namespace devsync {

// Accepts exactly the 13 tables sync may write (byte for byte, case-
// sensitive); otherwise "Invalid table name: <name>".
util::Status validate_table_name(std::string_view name);

// Accepts a plain ASCII identifier ([A-Za-z_][A-Za-z0-9_]*) of at most 64
// bytes; otherwise "Invalid column name: <name>".
util::Status validate_column_name(std::string_view name);

// The same checks as booleans.
bool is_valid_table_name(std::string_view name);
bool is_valid_column_name(std::string_view name);

}  // namespace devsync
