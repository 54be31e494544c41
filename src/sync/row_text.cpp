/*
 * Turns a database row into compact JSON text, either plain or already escaped to sit inside a
 * JSON string. Building a RowTextLayout fixes the member order, the kinds, the name checks and the
 * escaped keys once; text() and append_listed() then use them for each row. Both check names and
 * texts for UTF-8 before writing a byte. The plain path goes through write_value and a JsonWriter,
 * the listed path through append_value_listed straight into the caller's string, so a change to
 * one value rule has to be made in both.
 */
#include "sync/row_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include "wire/base64.h"
#include "wire/utf8.h"
#include "wire/json_writer.h"

namespace devsync {
namespace {

// Goes through unsigned char because std::tolower is undefined for negative values, which a plain
// char above 127 can be.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Writes a value by its storage class alone.
void write_as_stored(wire::JsonWriter& w, const db::Value& v) {
  // The case numbers follow the order of db::Value's alternatives: null, integer, real, string,
  // blob. If that order changes, std::get throws here.
  switch (v.index()) {
    case 0: w.null(); break;
    case 1: w.integer(std::get<std::int64_t>(v)); break;
    case 2: w.real(std::get<double>(v)); break;
    case 3: w.string(std::get<std::string>(v)); break;
    default: {
      const auto& blob = std::get<db::Blob>(v);
      w.string(wire::base64_encode(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size())));
      break;
    }
  }
}

// The kind only matters when the stored class can be read as it: 2 in a Boolean column gives true,
// while 1.5 there breaks out of the switch and is written as 1.5.
void write_value(wire::JsonWriter& w, ColumnKind kind, const db::Value& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) {
    w.null();
    return;
  }
  switch (kind) {
    case ColumnKind::Boolean:
      if (const auto* i = std::get_if<std::int64_t>(&v)) {
        w.boolean(*i != 0);
        return;
      }
      break;
    case ColumnKind::Real:
      // An integer read as a real is the same number; it reads back as real.
      if (const auto* i = std::get_if<std::int64_t>(&v)) {
        w.real(static_cast<double>(*i));
        return;
      }
      break;
    case ColumnKind::Blob:
      if (const auto* t = std::get_if<std::string>(&v)) {
        w.string(wire::base64_encode(*t));
        return;
      }
      break;
    case ColumnKind::Integer:
    case ColumnKind::Text:
    case ColumnKind::Other:
      break;
  }
  write_as_stored(w, v);
}

void append_integer(std::string& out, std::int64_t v) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_real(std::string& out, double v) {
  // JSON has no infinity or NaN.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  out += wire::format_real(v);
}

// The quotes carry a backslash because the row text is itself inside a JSON string.
void append_base64_listed(std::string& out, std::string_view bytes) {
  out += "\\\"";
  out += wire::base64_encode(bytes);
  out += "\\\"";
}

// As write_value: the kind decides where the stored class fits it,
// otherwise the stored class does. Base64 and numbers need no escapes.
void append_value_listed(std::string& out, ColumnKind kind, const db::ValueView& v) {
  using Type = db::ValueView::Type;
  switch (v.type) {
    case Type::Null: out += "null"; return;
    case Type::Integer:
      if (kind == ColumnKind::Boolean) {
        out += v.integer != 0 ? "true" : "false";
      } else if (kind == ColumnKind::Real) {
        append_real(out, static_cast<double>(v.integer));
      } else {
        append_integer(out, v.integer);
      }
      return;
    case Type::Real: append_real(out, v.real); return;
    case Type::Text:
      if (kind == ColumnKind::Blob) {
        append_base64_listed(out, v.bytes);
      } else {
        wire::append_nested_json_string(out, v.bytes);
      }
      return;
    case Type::Blob: append_base64_listed(out, v.bytes); return;
  }
}

}  // namespace

// Order decides where rules overlap: "tinyint(1)" is Integer, not Boolean, and "charint" is
// Integer because "int" is tried before "char".
ColumnKind column_kind(std::string_view declared_type) {
  const std::string t = lower(declared_type);
  if (t == "bool" || t == "boolean") return ColumnKind::Boolean;
  if (t == "date" || t == "time" || t == "datetime" || t == "timestamp") return ColumnKind::Other;
  if (contains(t, "int")) return ColumnKind::Integer;
  if (contains(t, "char") || contains(t, "clob") || contains(t, "text")) return ColumnKind::Text;
  if (contains(t, "blob")) return ColumnKind::Blob;
  if (contains(t, "real") || contains(t, "floa") || contains(t, "doub")) return ColumnKind::Real;
  return ColumnKind::Other;
}

// The body reads columns_, since the parameter has been moved from by then; the pointer must not
// be null.
RowTextLayout::RowTextLayout(std::shared_ptr<const std::vector<db::Column>> columns) : columns_(std::move(columns)) {
  // Byte order of the names (std::string compares as unsigned char); a later
  // column of the same name replaces the earlier one.
  const std::vector<db::Column>& cols = *columns_;
  std::map<std::string_view, std::size_t> ordered;
  name_errors_.reserve(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    auto s = wire::check_utf8(cols[i].name);
    name_errors_.push_back(s ? std::string() : s.error());
    // With columns id, name, id the map ends as id→2, name→1, so values[0] is never written,
    // though its name and text are still checked.
    ordered[cols[i].name] = i;
  }
  members_.reserve(ordered.size());
  for (const auto& [name, index] : ordered) members_.push_back(Member{index, column_kind(cols[index].declared_type)});
  listed_keys_.reserve(members_.size());
  for (const Member& m : members_) {
    std::string key;
    wire::append_nested_json_string(key, cols[m.index].name);
    key += ':';
    listed_keys_.push_back(std::move(key));
  }
}

util::Result<std::string> RowTextLayout::text(const std::vector<db::Value>& values) const {
  const std::vector<db::Column>& cols = *columns_;
  // Runs over columns, not members, so the first bad column in query order is the one reported.
  // values must hold at least as many entries as there are columns; nothing checks this.
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (!name_errors_[i].empty()) return util::err("Failed to serialize row: column name: " + name_errors_[i]);
    if (const auto* text = std::get_if<std::string>(&values[i])) {
      if (auto s = wire::check_utf8(*text); !s) {
        return util::err("Failed to serialize row: column " + cols[i].name + ": " + s.error());
      }
    }
  }
  wire::JsonWriter w(256);
  w.begin_object();
  for (const Member& m : members_) {
    w.key(cols[m.index].name);
    write_value(w, m.kind, values[m.index]);
  }
  w.end_object();
  return std::move(w).text();
}

util::Status RowTextLayout::append_listed(std::string& out, std::span<const db::ValueView> values) const {
  const std::vector<db::Column>& cols = *columns_;
  // A separate pass ahead of the first append, so that an error leaves out untouched.
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (!name_errors_[i].empty()) return util::err("Failed to serialize row: column name: " + name_errors_[i]);
    const db::ValueView& v = values[i];
    if (v.type == db::ValueView::Type::Text) {
      if (auto s = wire::check_utf8(v.bytes); !s) {
        return util::err("Failed to serialize row: column " + cols[i].name + ": " + s.error());
      }
    }
  }
  // Opens the outer string and the object together; an Integer column n holding 5 comes out as
  // "{\"n\":5}", outer quotes included.
  out += "\"{";
  for (std::size_t k = 0; k < members_.size(); ++k) {
    if (k > 0) out += ',';
    out += listed_keys_[k];
    append_value_listed(out, members_[k].kind, values[members_[k].index]);
  }
  out += "}\"";
  return {};
}

util::Result<std::string> row_to_json_text(const db::Row& row) { return RowTextLayout(row.columns).text(row.values); }

}  // namespace devsync
