// A file carried inside the program, generated at build time by tools/embed.
#pragma once

#include <cstddef>
#include <string_view>

namespace util {

struct EmbeddedFile {
  std::string_view name;   // file name, or asset path for the asset table
  std::string_view bytes;  // the file's bytes (compressed where the table says so)
};

}  // namespace util
