// A fast reading of the row texts a snapshot nearly always holds: one flat
// JSON object whose keys come in ascending byte order, each once, and whose
// values are strings without escapes, numbers, true, false or null. Any other
// text is left to the full JSON reader, which gives the same values for it
// and the errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"

namespace devsync {

using FlatMember = std::pair<std::string_view, db::Value>;

// The members with their bound values (as snapshot_bound_value gives them),
// keys and texts pointing into `text`; none when the text is not of the
// form above.
std::optional<std::vector<FlatMember>> read_flat_row(std::string_view text);

// The same reading without a copy: fills `keys` and `values` with views
// into `text`, or answers false, leaving both empty, when the text is not of
// the form above. `utf8_known` skips the UTF-8 check for a text known to be
// UTF-8 already.
bool read_flat_row_views(std::string_view text, std::vector<std::string_view>& keys,
                         std::vector<db::ValueView>& values, bool utf8_known = false);

// One member of a flat JSON object: a string's content, a number's value
// (an integer within 64 signed bits, or a double), a boolean, or null.
struct FlatValue {
  enum class Kind { Null, Bool, Integer, Real, Text };
  std::string_view key;
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;
};

// The members of a flat JSON text (as read_flat_object takes it) in the
// order written, keys and strings pointing into `text`; false, with `out`
// empty, for any other text.
bool read_flat_members(std::string_view text, std::vector<FlatValue>& out);

// The object a flat JSON text holds, exactly as the full JSON reader reads
// it: one object, in any key order (a key given twice keeps its last
// value), whose values are strings without escapes, numbers (integers
// within 64 signed bits), true, false or null. None for any other text,
// which is left to the full reader.
std::optional<nlohmann::json> read_flat_object(std::string_view text);

}  // namespace devsync
