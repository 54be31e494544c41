#include "wire/json_text.h"

namespace wire {

util::Result<nlohmann::json> parse_json_text(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." says nothing
    // more to a reader with its tag.
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
      if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return util::err(std::string(what));
  }
}

}  // namespace wire
