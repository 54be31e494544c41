// Reading one whole JSON text into a value tree, for texts taken apart
// member by member afterwards (device sync's snapshot rows and change
// payloads), where the strict reader's per-value declarations do not fit.
// White space may surround the value, nothing else; of a repeated key the
// later value counts, and members come in ascending byte order of their keys.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace wire {

// The value, or the parser's own message ("parse error at line 1, column 2:
// ...") without its internal tag.
util::Result<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace wire
