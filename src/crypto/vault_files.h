// The security subsystem's files in the application data directory: the
// three vault files (written by the secret-vault plug-in), the legacy key
// file of earlier installations, and the machine-bound vault password that
// keys the Windows Hello vault file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace crypto {

inline constexpr std::string_view kLegacyVaultFile = "vault.hold";
inline constexpr std::string_view kPasswordVaultFile = "vault-password.hold";
inline constexpr std::string_view kBiometricVaultFile = "vault-biometric.hold";
inline constexpr std::string_view kLegacyKeyFile = ".encryption_key";

// Accepts exactly the three vault file names; otherwise "Invalid vault filename".
util::Status check_vault_filename(std::string_view name);

// Whether any of "vault.hold", "vault-biometric.hold", "vault-password.hold"
// exists in `dir` (in this order, stopping at the first found).
bool vault_exists(const std::filesystem::path& dir);

// The name check, then whether that file exists in `dir`.
util::Result<bool> vault_file_exists(const std::filesystem::path& dir, std::string_view filename);

// The name check, then removes the file when present. Errors: "Invalid vault
// filename"; the system's text when removal fails.
util::Status delete_vault_file(const std::filesystem::path& dir, std::string_view filename);

bool old_key_exists(const std::filesystem::path& dir);

// The legacy key as padded Base64. Errors: "Old key file does not exist"; the
// system's text when reading fails; "Invalid old key file" (not 32 bytes).
util::Result<std::string> read_old_key(const std::filesystem::path& dir);

// Removes the legacy key file when present; the system's text on failure.
util::Status delete_old_key(const std::filesystem::path& dir);

// Where the machine's identity is read from, first readable wins.
std::vector<std::filesystem::path> default_machine_id_paths();

// The bytes of the first readable file of `paths`, raw as read; none readable
// gives no bytes.
std::string read_machine_id(const std::vector<std::filesystem::path>& paths);

// Base64 of SHA-256(app data dir as UTF-8 text (invalid parts as U+FFFD),
// machine id bytes, the fixed 34-byte label).
std::string machine_bound_vault_password(const std::filesystem::path& app_data_dir,
                                         std::string_view machine_id);

}  // namespace crypto
