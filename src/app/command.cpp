/*
 * Looks up one named argument of a command call and words the refusal when it is missing or of the
 * wrong kind. Required text goes through the general lookup and is then type-checked, while
 * optional text does its own lookup because absence is no error there. Refusals carry the argument
 * and command names around a cause.
 */
#include "app/command.h"

#include <cmath>
#include <sstream>

namespace app {

util::Error Args::error(std::string_view key, std::string_view cause) const {
  // For cloud_mkdir given the number 5 as path: "invalid args `path` for command `cloud_mkdir`:
  // invalid type: integer `5`, expected a string".
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command_).append("`: ").append(cause);
  return util::err(std::move(text));
}

util::Result<const json*> Args::value(std::string_view key) const {
  const std::string k(key);
  if (!args_->has_value()) {
    return error(key, "command " + command_ + " expected a value for key " + k +
                          " but the IPC call used a bytes payload");
  }
  const json& obj = **args_;
  if (!obj.is_object() || !obj.contains(k)) {
    return error(key, "command " + command_ + " missing required key " + k);
  }
  // Points into the arguments' own JSON, so it must not outlive them. A null under the key counts
  // as present.
  return &obj.at(k);
}

util::Result<std::string> Args::text(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::move(v).take_error();
  const json& j = **v;
  if (!j.is_string()) return error(key, invalid_type(j, "a string"));
  return j.get<std::string>();
}

util::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  const std::string k(key);
  if (args_->has_value() && (**args_).is_object()) {
    const json& obj = **args_;
    auto it = obj.find(k);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return error(key, invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
  }
  if (!args_->has_value()) {
    return error(key, "command " + command_ + " expected a value for key " + k +
                          " but the IPC call used a bytes payload");
  }
  // A body that is JSON but no object reads as an absent argument here, whereas value() refuses
  // it.
  return std::optional<std::string>{};
}

std::string invalid_type(const json& found, std::string_view expected) {
  std::ostringstream out;
  out << "invalid type: ";
  switch (found.type()) {
    case json::value_t::null: out << "null"; break;
    case json::value_t::boolean: out << "boolean `" << (found.get<bool>() ? "true" : "false") << "`"; break;
    case json::value_t::number_integer: out << "integer `" << found.get<std::int64_t>() << "`"; break;
    case json::value_t::number_unsigned: out << "integer `" << found.get<std::uint64_t>() << "`"; break;
    case json::value_t::number_float: {
      double d = found.get<double>();
      std::string s = json(d).dump();
      // Keeps a whole float distinct from an integer; a non-finite number dumps as null and must
      // not gain a suffix.
      if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
      out << "floating point `" << s << "`";
      break;
    }
    case json::value_t::string: out << "string " << json(found.get<std::string>()).dump(); break;
    case json::value_t::array: out << "sequence"; break;
    case json::value_t::object: out << "map"; break;
    default: out << "value"; break;
  }
  out << ", expected " << expected;
  return out.str();
}

}  // namespace app
