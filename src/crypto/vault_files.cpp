// Vault files, the legacy key file and the machine-bound vault password.
// File names are checked before the file system is touched; system errors
// reach the caller as the system's own description.
#include "crypto/vault_files.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "crypto/digest.h"
#include "crypto/secure_memory.h"
#include "util/file_io.h"
#include "wire/base64.h"
#include "wire/utf8.h"

namespace crypto {
namespace {

namespace fs = std::filesystem;

// Mixed into the machine-bound password so that it is specific to this
// program (34 ASCII bytes).
constexpr std::string_view kMachinePasswordLabel = "tumbler-orchard-carpenter-fjord-q5";

// A path counts as present when its metadata can be read (links followed);
// a path that cannot be examined counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

std::string system_error(int code) { return util::os_message(code); }

// Removes a file (not a directory); absent is fine.
util::Status remove_file(const fs::path& p) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return {};
  return util::err(system_error(errno));
}

// Reads up to `limit` bytes of a file. The caller learns from the size
// whether there was more.
util::Result<std::string> read_prefix(const fs::path& p, std::size_t limit) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::err(system_error(errno));
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      wipe(out);
      return util::err(system_error(code));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

}  // namespace

util::Status check_vault_filename(std::string_view name) {
  std::string_view candidate;
  switch (name.size()) {
    case kLegacyVaultFile.size(): candidate = kLegacyVaultFile; break;
    case kPasswordVaultFile.size(): candidate = kPasswordVaultFile; break;
    case kBiometricVaultFile.size(): candidate = kBiometricVaultFile; break;
    default: return util::err("Invalid vault filename");
  }
  if (name != candidate) return util::err("Invalid vault filename");
  return {};
}

bool vault_exists(const fs::path& dir) {
  for (std::string_view name : {kLegacyVaultFile, kBiometricVaultFile, kPasswordVaultFile}) {
    if (present(dir / name)) return true;
  }
  return false;
}

util::Result<bool> vault_file_exists(const fs::path& dir, std::string_view filename) {
  if (auto ok = check_vault_filename(filename); !ok) return std::move(ok).take_error();
  return present(dir / filename);
}

util::Status delete_vault_file(const fs::path& dir, std::string_view filename) {
  if (auto ok = check_vault_filename(filename); !ok) return ok;
  const fs::path p = dir / filename;
  if (!present(p)) return {};
  return remove_file(p);
}

bool old_key_exists(const fs::path& dir) { return present(dir / kLegacyKeyFile); }

util::Result<std::string> read_old_key(const fs::path& dir) {
  const fs::path p = dir / kLegacyKeyFile;
  if (!present(p)) return util::err("Old key file does not exist");
  // One byte more than a key tells a longer file from a key.
  auto bytes = read_prefix(p, kKeySize + 1);
  if (!bytes) return bytes;
  if (bytes->size() != kKeySize) {
    wipe(*bytes);
    return util::err("Invalid old key file");
  }
  std::string text = wire::base64_encode(*bytes);
  wipe(*bytes);
  return text;
}

util::Status delete_old_key(const fs::path& dir) {
  const fs::path p = dir / kLegacyKeyFile;
  if (!present(p)) return {};
  return remove_file(p);
}

std::vector<fs::path> default_machine_id_paths() {
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::string read_machine_id(const std::vector<fs::path>& paths) {
  // A machine id is a few dozen bytes; the cap only guards against a path
  // that points at something unbounded.
  constexpr std::size_t kLimit = 64 * 1024;
  for (const auto& p : paths) {
    auto bytes = read_prefix(p, kLimit);
    if (bytes) return *bytes;
  }
  return {};
}

std::string machine_bound_vault_password(const fs::path& app_data_dir,
                                         std::string_view machine_id) {
  const std::string dir_text = wire::utf8_lossy(app_data_dir.native());
  std::string input = dir_text;
  input.append(machine_id).append(kMachinePasswordLabel);
  // The digest can fail only when memory runs out; the password is then empty.
  auto digest = sha256(input);
  wipe(input);
  if (!digest) return {};
  std::string text = wire::base64_encode(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
  wipe(digest->data(), digest->size());
  return text;
}

}  // namespace crypto
