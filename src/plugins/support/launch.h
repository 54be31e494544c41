// Handing a link or a file to the desktop: the URL kinds the program opens,
// URL scope matching, and a launcher that starts the desktop's opener with an
// argument vector (never through a shell) without waiting for it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.h"
#include "util/result.h"

namespace plugins {

// Starts argv[0] (searched in PATH) with the arguments; answers once it is
// started. Tests replace it so that nothing is launched.
using Launcher = std::function<util::Status(const std::vector<std::string>& argv)>;

// The real launcher: posix_spawnp with standard input from /dev/null; a
// detached thread reaps the child so it never lingers as a zombie.
util::Status launch_detached(const std::vector<std::string>& argv);

// The program used to open links and files on the desktop.
inline constexpr const char* kDesktopOpener = "xdg-open";

// Only web, mail and phone addresses leave the program: "http://",
// "https://", "mailto:" or "tel:" (lower case) followed by something, with
// no control characters.
bool is_openable_url(std::string_view url);

// Whether a glob ("*" any run of characters, "?" one character) matches the
// whole text.
bool glob_matches(std::string_view pattern, std::string_view text);

// Allowed when an allow entry {"url": pattern} of the rule sets matches and
// no deny entry does; other entries are ignored.
bool url_allowed(std::string_view url, const std::vector<shell::ScopeRules>& rule_sets);

}  // namespace plugins
