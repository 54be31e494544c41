// Lexical path scope matching; see path_scope.h.
#include "plugins/support/path_scope.h"

namespace plugins {
namespace {

// Decides whether a path falls under allow and deny patterns by comparing normalised strings.
// resolve_scope_bases prepares the directories behind the variables; path_allowed then goes
// through any_matches to path_pattern_matches, which expands the variable, normalises the pattern
// and compares. The requested path is not normalised again on the way, so callers must pass it
// through normalize_path first, or equal paths may compare as different.
std::optional<std::string> normalized_dir(const util::Result<std::filesystem::path>& dir) {
  if (!dir.ok()) return std::nullopt;
  return normalize_path(dir->string());
}

// A null pointer means the name is unknown, while a pointer to an empty optional means the
// directory could not be resolved; expand refuses both.
const std::optional<std::string>* variable(std::string_view name, const ScopeBases& bases) {
  if (name == "$HOME") return &bases.home;
  if (name == "$APPDATA") return &bases.app_data;
  if (name == "$TEMP") return &bases.temp;
  if (name == "$DOCUMENT") return &bases.document;
  return nullptr;
}

// The pattern with its leading variable replaced; nullopt when the variable
// is unknown or unresolved.
std::optional<std::string> expand(std::string_view pattern, const ScopeBases& bases) {
  if (pattern.empty() || pattern.front() != '$') return std::string(pattern);
  // The name runs up to the first slash, or to the end when there is none, and must match in full:
  // "$HOMEX/a" yields "$HOMEX", which is unknown, rather than "$HOME" followed by "X".
  std::size_t end = pattern.find('/');
  std::string_view name = pattern.substr(0, end);
  const std::optional<std::string>* dir = variable(name, bases);
  if (dir == nullptr || !dir->has_value()) return std::nullopt;
  std::string out = **dir;
  if (end != std::string_view::npos) out.append(pattern.substr(end));
  return out;
}

// The character after the base must be a slash, so "/data/a" does not cover "/data/abc" although
// it is a prefix of it. The root is handled apart because it already ends in its slash: for "/x"
// the general test would look for a second one.
bool strictly_below(const std::string& base, const std::string& path) {
  if (base == "/") return path.size() > 1;
  return path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

// The view points into the JSON entry, so the entry must outlive it and stay unmodified.
std::optional<std::string_view> pattern_of(const shell::json& entry) {
  if (entry.is_string()) return std::string_view(entry.get_ref<const std::string&>());
  if (entry.is_object()) {
    auto it = entry.find("path");
    if (it != entry.end() && it->is_string()) return std::string_view(it->get_ref<const std::string&>());
  }
  return std::nullopt;
}

bool any_matches(const std::vector<shell::json>& entries, const std::string& normalized, const ScopeBases& bases) {
  for (const auto& entry : entries) {
    auto pattern = pattern_of(entry);
    if (pattern && path_pattern_matches(*pattern, normalized, bases)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> normalize_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // With no parts left, ".." has nothing to remove, which keeps the path at the root. Doubled
    // and trailing slashes produce empty parts, which are skipped below.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (parts.empty()) return std::string("/");
  std::string out;
  for (auto part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out;
}

ScopeBases resolve_scope_bases(const shell::PathResolver* paths) {
  ScopeBases bases;
  // Without a resolver every base stays empty: patterns that start with a variable match nothing,
  // while plain absolute patterns still work.
  if (paths == nullptr) return bases;
  bases.home = normalized_dir(paths->home_dir());
  bases.app_data = normalized_dir(paths->app_data_dir());
  bases.temp = normalized_dir(paths->temp_dir());
  bases.document = normalized_dir(paths->document_dir());
  return bases;
}

bool path_pattern_matches(std::string_view pattern, const std::string& normalized, const ScopeBases& bases) {
  auto expanded = expand(pattern, bases);
  if (!expanded) return false;
  std::string_view p = *expanded;
  bool subtree = p.size() >= 3 && p.substr(p.size() - 3) == "/**";
  if (subtree) p.remove_suffix(3);
  auto base = normalize_path(p.empty() ? std::string_view("/") : p);
  if (!base) return false;
  return subtree ? strictly_below(*base, normalized) : *base == normalized;
}

bool path_allowed(const std::string& normalized, const std::vector<shell::ScopeRules>& rule_sets,
                  const ScopeBases& bases) {
  bool allowed = false;
  for (const auto& rules : rule_sets) {
    // Returning here makes a deny final whatever the order of the sets; an allow is only noted,
    // since later sets may still deny.
    if (any_matches(rules.deny, normalized, bases)) return false;
    allowed = allowed || any_matches(rules.allow, normalized, bases);
  }
  return allowed;
}

}  // namespace plugins
