/*
 * Turns page arguments into values to bind, and result rows into JSON text, mostly without
 * building a JSON tree. value_from_json handles one parameter at a time. The two row writers loop
 * over the rows and hand values to append_value, which sends strings on to append_string. The
 * object form must match what rows_to_json in the header would give, so doubles, bad UTF-8 and
 * repeated column names go through nlohmann-json.
 */
#include "plugins/sql/sql_json.h"

#include <limits>

#include "wire/json_writer.h"
#include "wire/utf8.h"

namespace plugins::sql {

db::Value value_from_json(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
      return nullptr;
    case nlohmann::ordered_json::value_t::boolean:
      return std::int64_t{j.get<bool>() ? 1 : 0};
    case nlohmann::ordered_json::value_t::number_integer:
      return j.get<std::int64_t>();
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      // The parser gives non-negative integers as unsigned, so 5 comes through here and still
      // binds as an integer. 9223372036854775808 is one past the signed limit and binds as a
      // double; larger values may lose their low digits.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case nlohmann::ordered_json::value_t::number_float:
      return j.get<double>();
    case nlohmann::ordered_json::value_t::string:
      return j.get<std::string>();
    case nlohmann::ordered_json::value_t::binary: {
      const auto& bin = j.get_binary();
      return db::Blob(bin.begin(), bin.end());
    }
    default:
      // Without the replace handler, dump would throw on a nested string that is not valid UTF-8.
      return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
}

namespace {

// A JSON string, escaped as nlohmann-json writes it; text that is not valid
// UTF-8 goes through nlohmann-json, which puts U+FFFD in place of bad bytes,
// so the text form always equals the tree form.
void append_string(std::string& out, const std::string& s) {
  if (!wire::check_utf8(s).ok()) {
    out += nlohmann::ordered_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return;
  }
  wire::append_json_string(out, s);
}

void append_value(std::string& out, const db::Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*n);
  } else if (std::get_if<double>(&v) != nullptr) {
    // nlohmann-json picks the digits here, and writes NaN and infinities as null, since JSON has
    // no form for them.
    out += value_to_json<nlohmann::ordered_json>(v).dump();
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    append_string(out, *s);
  } else if (const auto* b = std::get_if<db::Blob>(&v)) {
    out += '[';
    for (std::size_t i = 0; i < b->size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string((*b)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
}

bool has_repeated_names(const std::vector<db::Column>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (std::size_t j = i + 1; j < columns.size(); ++j) {
      if (columns[i].name == columns[j].name) return true;
    }
  }
  return false;
}

}  // namespace

std::string rows_to_array_json_text(const std::vector<db::Row>& rows, bool as_texts) {
  std::string out;
  out.reserve(2 + rows.size() * 64);
  out += '[';
  std::string text;  // a row's list, when it goes as a string
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += ',';
    std::string& list = as_texts ? text : out;
    if (as_texts) text.clear();
    list += '[';
    const auto& values = rows[r].values;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) list += ',';
      append_value(list, values[i]);
    }
    list += ']';
    // The row [1,"a"] goes out as the string "[1,\"a\"]". The buffer is reused between rows, hence
    // the clear above.
    if (as_texts) wire::append_json_string(out, text);
  }
  out += ']';
  return out;
}

std::string rows_to_json_text(const std::vector<db::Row>& rows) {
  std::string out = "[";
  const std::vector<db::Column>* columns = nullptr;
  std::vector<std::string> keys;  // each column's name as JSON text with its colon
  bool repeated = false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    // Keys are built again only when the column list's address changes, so consecutive rows that
    // share one list pay for the escaping and the name check once.
    if (row.columns.get() != columns) {
      columns = row.columns.get();
      repeated = has_repeated_names(*columns);
      keys.clear();
      for (const auto& c : *columns) {
        std::string key;
        append_string(key, c.name);
        keys.push_back(key + ":");
      }
    }
    if (r > 0) out += ',';
    if (repeated) {
      // With columns id, id and values 1, 2, the loop below would write the key twice; the tree
      // keeps one, giving {"id":2}.
      out += rows_to_json<nlohmann::ordered_json>({row}).at(0).dump(-1, ' ', false,
                                                                     nlohmann::ordered_json::error_handler_t::replace);
      continue;
    }
    out += '{';
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (i > 0) out += ',';
      out += keys[i];
      append_value(out, row.values[i]);
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace plugins::sql
