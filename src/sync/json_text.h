// Reading one whole JSON text into a value tree, for the texts device sync
// takes apart member by member (snapshot rows, change payloads). White space
// may surround the value, nothing else; of a repeated key the later value
// counts, and members come in ascending byte order of their keys.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace devsync {

// The value, or the parser's own message ("parse error at line 1, column 2:
// ...") without its internal tag.
util::Result<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace devsync
