// The secret-vault plug-in ("vault"): encrypted snapshot files holding named
// clients, each with a store of byte records. The interface keeps the user's
// password in two such files (see useAuth). A snapshot's 32-byte key comes
// from the hash function given at registration; it lives in guarded memory
// and is wiped when the snapshot is released (re-initialised or plug-in gone).
// The password itself is wiped as soon as the key is derived.
//
// Commands ("plugin:vault|<command>"). Every command takes "path": the
// absolute path of the snapshot file, which must lie inside the application
// data directory ("Vault path must be inside the application data
// directory" otherwise). Commands run in the order they arrive, on the
// plug-in's own thread; each answers exactly once.
//
//   initialize        {"path": text, "password": text}              -> null
//       Opens the snapshot file with the key hash_password(password). A
//       missing file opens as an empty snapshot (nothing is written until
//       "save"). Replaces, and wipes, any snapshot already open for the path.
//       Errors: "Failed to hash vault password: <cause>";
//       "Failed to read vault: <system text>";
//       "Failed to open vault: invalid password or corrupted file";
//       "Failed to open vault: unsupported file format".
//   load_client       {"path": text, "client": text}                -> null
//       Makes an existing client of the open snapshot usable.
//       Errors: "Vault is not open: <path>"; "Client not found: <client>".
//   create_client     {"path": text, "client": text}                -> null
//       Adds an empty client (kept in memory until "save") and makes it usable.
//       Errors: "Vault is not open: <path>"; "Client already exists: <client>".
//   save_store_record {"path": text, "client": text, "key": text,
//                      "value": [byte, ...]}                        -> null
//       Writes the record (each byte an integer 0 to 255) into the client's
//       store, replacing any earlier value under that key.
//       Errors: "Vault is not open: <path>"; "Client not loaded: <client>".
//   get_store_record  {"path": text, "client": text, "key": text}
//                                        -> [byte, ...], or null when absent
//       Errors: "Vault is not open: <path>"; "Client not loaded: <client>".
//   save              {"path": text}                                -> null
//       Writes the snapshot to its file: encrypted, mode 0600, through a
//       temporary file in the same folder that is flushed and renamed over
//       the old file, so a crash leaves either the old or the new file.
//       Errors: "Vault is not open: <path>"; "Failed to save vault: <cause>".
//   save_secret, execute_procedure                                  -> error
//       "Not supported by this vault: <command>".
//
// Argument errors: "invalid args `<key>` for command `<command>`: <cause>",
// the cause of a missing key being "command <command> missing required key
// <key>", of a wrong type the reader's description ("invalid type: integer `5`,
// expected a string") or "expected an array of bytes".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "shell/plugin.h"

// `hash_password` turns a vault password into the snapshot key. It may throw
// a std::exception to report a failure; the operation that asked for the key
// then fails with "Failed to hash vault password: <what()>".
namespace plugins {

std::unique_ptr<shell::Plugin> make_vault_plugin(
    std::function<std::array<uint8_t, 32>(std::string_view password)> hash_password);

}  // namespace plugins

using plugins::make_vault_plugin;
