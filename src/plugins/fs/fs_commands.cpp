// The fs plug-in's commands. Arguments follow the page-side file-system API:
// {path, options?} for most commands, {fromPath, toPath} for copy_file and
// {oldPath, newPath} for rename; file bytes travel as a JSON array of byte
// values. Writes that replace a file go through util::replace_file, so a
// crash never leaves a half-written file.
#include "plugins/fs/fs_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "plugins/support/chosen_files.h"
#include "plugins/support/path_scope.h"
#include "shell/args.h"
#include "util/file_io.h"
#include "wire/utf8.h"

namespace plugins {
namespace {

using shell::json;
namespace stdfs = std::filesystem;
using util::os_error;

// One call's arguments and the scopes its paths are checked against.
class Call {
 public:
  // Gathers the command's own rule sets and then the plug-in's, if it has one, so that each path
  // of the call is checked against the same list.
  Call(const std::string& command, const json& args, const shell::CallScopes& scopes, const shell::AppHandle& app)
      : args_(command, args), bases_(resolve_scope_bases(app.paths.get())) {
    rules_ = scopes.command;
    if (scopes.plugin) rules_.push_back(*scopes.plugin);
  }

  const shell::Args& args() const { return args_; }
  util::Result<std::string> text(const char* key) const { return args_.text(key); }

  // A path argument, normalised and checked against the scopes.
  util::Result<std::string> path(const char* key = "path") const { return checked_path(key, false); }

  // The path of a file to write: also one the user named in a save dialog,
  // wherever it is (chosen_files.h).
  util::Result<std::string> write_path() const { return checked_path("path", true); }

  // A boolean member of the optional "options" object.
  util::Result<bool> option(const char* key, bool fallback) const {
    // An absent or null "options", or an absent or null member, gives the fallback, but a wrong
    // type is an error: {"append": "yes"} fails the command instead of quietly replacing the file.
    PEMBRIX_TRY(opts, args_.optional_value("options"));
    if (*opts == nullptr) return fallback;
    if (!(*opts)->is_object()) return args_.mismatch("options", **opts, "a map");
    auto it = (*opts)->find(key);
    if (it == (*opts)->end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return args_.error("options", std::string(key) + " must be a boolean");
    return it->get<bool>();
  }

 private:
  // Normalises first and checks the result, so that "/data/../etc/x" is judged as "/etc/x".
  // Handlers must use the returned path and not the raw argument, or they would act on something
  // that was not checked.
  util::Result<std::string> checked_path(const char* key, bool writing) const {
    auto raw = text(key);
    if (!raw) return raw;
    auto normalized = normalize_path(*raw);
    // A file chosen in a save dialog passes even outside the scopes, but only for callers that ask
    // to write; reading, removing or renaming the same file still needs a matching scope.
    bool allowed = normalized && (path_allowed(*normalized, rules_, bases_) || (writing && chosen_file(*normalized)));
    // A path that cannot be normalised is refused just like one outside the scopes, and the
    // message quotes it as the page sent it.
    if (!allowed) return util::err("forbidden path: " + *raw);
    return *normalized;
  }

  shell::Args args_;
  std::vector<shell::ScopeRules> rules_;
  ScopeBases bases_;
};

// Gives the commands one form of error, such as "failed to remove /a/b: " followed by the cause.
util::Error fail(const char* what, const std::string& path, const std::string& cause) {
  return util::err(std::string("failed to ") + what + " " + path + ": " + cause);
}

// Whole milliseconds since the epoch: the integer division drops the rest, so 1 s and 2,999,999 ns
// give 1002.
double millis(const struct timespec& t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000);
}

// Turns a stat result into the object the page receives; fields with no value here are sent as
// null so that the keys are always present. isSymlink can be true only when the caller used lstat,
// since stat reports on the link's target.
json file_info(const struct stat& st) {
  return json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", millis(st.st_mtim)},
              {"atime", millis(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (st.st_mode & 0222) == 0},
              {"fileAttributes", nullptr},
              {"dev", static_cast<std::uint64_t>(st.st_dev)},
              {"ino", static_cast<std::uint64_t>(st.st_ino)},
              {"mode", static_cast<std::uint64_t>(st.st_mode)},
              {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
              {"uid", static_cast<std::uint64_t>(st.st_uid)},
              {"gid", static_cast<std::uint64_t>(st.st_gid)},
              {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
              {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
              {"blocks", static_cast<std::uint64_t>(st.st_blocks)}};
}

// Follows links, so a link whose target is gone answers false. Any other failure of stat, such as
// a folder that may not be searched, also answers false and not an error.
util::Result<json> exists(const Call& c) {
  PEMBRIX_TRY(path, c.path());
  struct stat st {};
  return json(::stat(path->c_str(), &st) == 0);
}

util::Result<json> read_dir(const Call& c) {
  PEMBRIX_TRY(path, c.path());
  std::error_code ec;
  std::vector<json> entries;
  // A failed open or a failed step sets ec and ends the loop; the check after it then turns a
  // partly read folder into an error, not a short list.
  for (auto it = stdfs::directory_iterator(*path, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    // Each entry has its own error code, so one that vanishes during the listing is still named,
    // with all three type flags false, and the loop goes on.
    std::error_code status_ec;
    stdfs::file_status st = it->symlink_status(status_ec);
    // JSON text must be UTF-8 while a file name may be any bytes, so the name is converted with
    // possible loss.
    entries.push_back(json{{"name", wire::utf8_lossy(it->path().filename().string())},
                           {"isDirectory", !status_ec && stdfs::is_directory(st)},
                           {"isFile", !status_ec && stdfs::is_regular_file(st)},
                           {"isSymlink", !status_ec && stdfs::is_symlink(st)}});
  }
  if (ec) return fail("read directory", *path, os_error(ec));
  // The system returns entries in no fixed order; sorting by the bytes of the name makes the
  // answer repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const json& a, const json& b) { return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>(); });
  return json(std::move(entries));
}

util::Result<json> remove(const Call& c) {
  PEMBRIX_TRY(path, c.path());
  PEMBRIX_TRY(recursive, c.option("recursive", false));
  struct stat st {};
  // lstat looks at the link itself, so a link to a folder is unlinked below and the folder it
  // points to keeps its contents, even with recursive set.
  if (::lstat(path->c_str(), &st) != 0) return fail("remove", *path, os_error(errno));
  if (S_ISDIR(st.st_mode) && *recursive) {
    std::error_code ec;
    stdfs::remove_all(*path, ec);
    if (ec) return fail("remove", *path, os_error(ec));
  } else if (S_ISDIR(st.st_mode) ? ::rmdir(path->c_str()) != 0 : ::unlink(path->c_str()) != 0) {
    return fail("remove", *path, os_error(errno));
  }
  return json(nullptr);
}

util::Result<json> make_dir(const Call& c) {
  PEMBRIX_TRY(path, c.path());
  PEMBRIX_TRY(recursive, c.option("recursive", false));
  if (*recursive) {
    if (auto cause = util::create_directories(*path)) return fail("create directory", *path, *cause);
  } else if (::mkdir(path->c_str(), 0777) != 0) {
    return fail("create directory", *path, os_error(errno));
  }
  return json(nullptr);
}

util::Result<json> read_file(const Call& c) {
  PEMBRIX_TRY(path, c.path());
  auto bytes = util::read_file(*path);
  if (!bytes) return fail("read file", *path, bytes.error());
  // A vector of numbers becomes a JSON array, so the two bytes "Hi" are sent as [72,105].
  return json(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

util::Result<json> read_text_file(const Call& c) {
  PEMBRIX_TRY(path, c.path());
  auto bytes = util::read_file(*path);
  if (!bytes) return fail("read file", *path, bytes.error());
  // Bytes that are not valid UTF-8 do not fail the read; they are replaced, so the text may differ
  // from the file.
  return json(wire::utf8_lossy(*bytes));
}

// Writes `bytes` as the options ask: replaced atomically (the default),
// appended, or only when the file is new (createNew) or already there
// (create false).
util::Result<json> write_bytes(const Call& c, const std::string& path, const std::string& bytes) {
  // All options are read before anything is touched, so a mistyped one leaves the file as it was.
  PEMBRIX_TRY(append, c.option("append", false));
  PEMBRIX_TRY(create, c.option("create", true));
  PEMBRIX_TRY(create_new, c.option("createNew", false));
  struct stat st {};
  bool present = ::stat(path.c_str(), &st) == 0;
  if (*create_new && present) return fail("write file", path, os_error(EEXIST));
  // createNew outranks create: with create false and createNew true, a missing file passes both
  // checks and is written. With create false alone, a missing file is refused.
  if (!*create && !*create_new && !present) return fail("write file", path, os_error(ENOENT));
  if (*append) {
    if (auto cause = util::append_file(path, bytes)) return fail("write file", path, *cause);
  } else if (auto f = util::replace_file(path, bytes)) {
    return fail("write file", path, f->cause);
  }
  return json(nullptr);
}

util::Result<json> write_file(const Call& c) {
  // Along with write_text_file, this is where a path from a save dialog is accepted beyond the
  // scopes.
  PEMBRIX_TRY(path, c.write_path());
  PEMBRIX_TRY(bytes, c.args().bytes<std::string>("data"));
  return write_bytes(c, *path, *bytes);
}

util::Result<json> write_text_file(const Call& c) {
  PEMBRIX_TRY(path, c.write_path());
  PEMBRIX_TRY(data, c.text("data"));
  return write_bytes(c, *path, *data);
}

// Shared by stat and lstat: with follow set, a link is described by its target, otherwise by
// itself.
util::Result<json> stat_common(const Call& c, bool follow) {
  PEMBRIX_TRY(path, c.path());
  struct stat st {};
  int rc = follow ? ::stat(path->c_str(), &st) : ::lstat(path->c_str(), &st);
  if (rc != 0) return fail("get metadata of", *path, os_error(errno));
  return file_info(st);
}
util::Result<json> stat_path(const Call& c) { return stat_common(c, true); }
util::Result<json> lstat_path(const Call& c) { return stat_common(c, false); }

util::Result<json> copy_file(const Call& c) {
  PEMBRIX_TRY(from, c.path("fromPath"));
  // Both paths are checked before the source is read. The target is checked as an ordinary path,
  // so a name chosen in a save dialog does not help here.
  PEMBRIX_TRY(to, c.path("toPath"));
  // The whole source is held in memory, and a failed read leaves the target untouched.
  auto bytes = util::read_file(*from);
  if (!bytes) return fail("copy file", *from, bytes.error());
  if (auto f = util::replace_file(*to, *bytes)) return fail("copy file to", *to, f->cause);
  return json(nullptr);
}

util::Result<json> rename_path(const Call& c) {
  PEMBRIX_TRY(from, c.path("oldPath"));
  PEMBRIX_TRY(to, c.path("newPath"));
  // An existing file at the new name is replaced in one step; a move to another file system fails,
  // as rename cannot copy.
  if (::rename(from->c_str(), to->c_str()) != 0) return fail("rename", *from, os_error(errno));
  // The interface renames a sealed vault file into place and relies on the
  // new name being on disk before it moves the values that depend on it.
  util::sync_folder(std::filesystem::path(*to).parent_path().string());
  return json(nullptr);
}

using Handler = util::Result<json> (*)(const Call&);

// The table is built on the first call and never changed afterwards, so calls on several threads
// can search it together.
const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"exists", exists},
      {"read_dir", read_dir},
      {"remove", remove},
      {"mkdir", make_dir},
      {"read_file", read_file},
      {"read_text_file", read_text_file},
      {"write_file", write_file},
      {"write_text_file", write_text_file},
      {"stat", stat_path},
      {"lstat", lstat_path},
      {"copy_file", copy_file},
      {"rename", rename_path},
  };
  return table;
}

}  // namespace

util::Result<json> run_fs_command(const std::string& command, const json& args, const shell::CallScopes& scopes,
                                  const shell::AppHandle& app) {
  auto it = handlers().find(command);
  if (it == handlers().end()) return util::err("fs: " + command + " is not supported");
  // The Call is a temporary that lives until the handler returns, so a handler must not keep a
  // reference to it.
  return it->second(Call(command, args, scopes, app));
}

}  // namespace plugins
