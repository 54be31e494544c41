// URL checks and the detached launcher; see launch.h.
#include "plugins/support/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "util/file_io.h"

// Starts a child process without waiting for it, and decides from text alone which URLs are
// acceptable. The launcher and the URL checks are separate: launch_detached runs the argument
// vector it is given and looks at no URL, so checking comes before launching. url_allowed walks
// the rule sets through any_url_matches, which hands each entry's "url" pattern to glob_matches.
// No state is kept between calls.
extern char** environ;

namespace plugins {
namespace {

bool any_url_matches(const std::vector<shell::json>& entries, std::string_view url) {
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    auto it = entry.find("url");
    if (it != entry.end() && it->is_string() && glob_matches(it->get_ref<const std::string&>(), url)) return true;
  }
  return false;
}

}  // namespace

util::Status launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return util::err("nothing to launch");
  // These pointers borrow the strings of argv, which therefore must stay alive and unchanged until
  // the spawn call returns. The closing nullptr marks the end of the vector for posix_spawnp.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno, so rc is what gets turned into
  // text.
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return util::err("failed to start " + argv[0] + ": " + util::os_error(rc));
  // The thread outlives this call, so pid is captured by value. The exit status is dropped: a
  // program that starts and then fails still counts as launched.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

bool is_openable_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
    // The strict size comparison refuses a bare prefix such as "tel:".
    if (url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point, the last "*" seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Let the last "*" swallow one more character and retry what follows it. With "a*c" on
      // "abcc", "b" is swallowed first, then the first "c" matches but leaves text over, so it is
      // swallowed too and the final "c" completes the match.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_allowed(std::string_view url, const std::vector<shell::ScopeRules>& rule_sets) {
  bool allowed = false;
  for (const auto& rules : rule_sets) {
    // A deny match in a later set must override an earlier allow, so the loop cannot stop at the
    // first allow.
    if (any_url_matches(rules.deny, url)) return false;
    allowed = allowed || any_url_matches(rules.allow, url);
  }
  return allowed;
}

}  // namespace plugins
