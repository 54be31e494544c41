// Files the user named in the desktop's save dialog. Saving a document where
// the user chose (a USB stick, a second drive, a network share) is the point
// of asking; the file-system plug-in's scope covers the home, data and
// temporary folders only, so a file named in the dialog may be written to
// even outside it. Only that exact file passes, and only for writing: a
// page cannot reach any other path this way, and nothing the user did not
// name in a dialog ever passes.
#pragma once

#include <string>
#include <string_view>

namespace plugins {

// Remembers the file a save dialog answered, in its normal form
// (normalize_path); a relative or malformed answer is not remembered.
void remember_chosen_file(std::string_view path);

// Whether the normalised path is a file the user named in a save dialog
// while this program runs.
bool chosen_file(const std::string& normalized);

}  // namespace plugins
