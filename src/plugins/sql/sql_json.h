// How SQL values cross the IPC boundary. Parameters: null, booleans (as 0 or
// 1), integers, other numbers, strings; arrays and objects bind as their JSON
// text. Results: NULL as null, INTEGER as an integer, REAL as a number, TEXT
// as text, BLOB as the array of its byte values. A row is an object keyed by
// column name with its keys in result-column order, as far as the JSON type
// keeps insertion order (the template lets the order be checked with
// nlohmann::ordered_json), or, when asked for, the list of its values.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "util/result.h"

namespace plugins::sql {

db::Value value_from_json(const nlohmann::ordered_json& j);

template <class Json>
Json value_to_json(const db::Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return Json(*n);
  if (const auto* d = std::get_if<double>(&v)) return Json(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return Json(*s);
  if (const auto* b = std::get_if<db::Blob>(&v)) {
    Json bytes = Json::array();
    for (auto byte : *b) bytes.push_back(static_cast<int>(byte));
    return bytes;
  }
  return Json(nullptr);
}

template <class Json>
Json rows_to_json(const std::vector<db::Row>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) {
    Json obj = Json::object();
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      // A repeated column name (a join of two tables' "*") keeps its first
      // place and takes the later value, as an object built column by
      // column in the page would.
      obj[(*row.columns)[i].name] = value_to_json<Json>(row.values[i]);
    }
    out.push_back(std::move(obj));
  }
  return out;
}

// The same rows as rows_to_json, written straight to JSON text.
std::string rows_to_json_text(const std::vector<db::Row>& rows);

// The same rows with each row as the list of its values in result-column
// order, without the column names: for a reader that knows its columns.
// With `as_texts`, each row's list goes as its JSON text, a string: a reader
// that holds rows read before can tell an unchanged row by its text alone.
std::string rows_to_array_json_text(const std::vector<db::Row>& rows, bool as_texts = false);

}  // namespace plugins::sql
