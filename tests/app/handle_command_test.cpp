// handle_command over the real command table: exact names, the argument
// order of each command, and inline answers.
#include <gtest/gtest.h>

#include "app/handle_command.h"

namespace {

using json = shell::json;

// Filled in by the responder. `answered` stays false until it is called, which tells no answer at
// all from an answer that failed.
struct Answer {
  bool answered = false;
  bool ok = false;
  json value;
};

// One request and its outcome. When `handled` is false, `ok` and `value` are not compared, because
// no answer may arrive.
struct CommandCase {
  const char* name;
  const char* command;
  json args;
  bool handled;
  bool ok;
  json value;
};

class HandleCommand : public testing::TestWithParam<CommandCase> {};

// No path resolver: a command that reached the data directory would answer
// the resolver's error instead of the expected text.
TEST_P(HandleCommand, AnswersInline) {
  const auto& c = GetParam();
  Answer a;
  // The responder writes to the local `a` by reference, and `a` is read as soon as handle_command
  // returns. The cases must therefore be commands that answer inline; one answering later from a
  // worker belongs in a test that waits.
  shell::IpcRequest req{c.command, c.args, "main", "main", {},
                        shell::Responder([&a](bool ok, json v) { a = {true, ok, std::move(v)}; })};
  EXPECT_EQ(app::handle_command(req), c.handled);
  // A name the table does not know must be left wholly alone: false is returned and the responder
  // is not called, so the request is not answered here.
  if (!c.handled) {
    EXPECT_FALSE(a.answered);
    return;
  }
  // Without this stop, a missing answer would go on to be compared through the default `ok` and
  // `value`.
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.ok, c.ok);
  EXPECT_EQ(a.value, c.value);
}

// No case here is expected to set a key, so the locked answers do not depend on an earlier row.
// "Lock_vault" differs from a real command by one capital and must not match. "../vault.hold" must
// fail on its name before any directory is looked up, and an empty ciphertext comes back as empty
// text without a key being set.
INSTANTIATE_TEST_SUITE_P(
    Table, HandleCommand,
    testing::Values(
        CommandCase{"case_differs", "Lock_vault", json::object(), false, false, nullptr},
        CommandCase{"lock_twice", "lock_vault", json::object(), true, true, nullptr},
        CommandCase{"unlocked", "is_vault_unlocked", json{{"extra", 1}}, true, true, false},
        CommandCase{"filename_missing", "vault_file_exists", json::object(), true, false,
                    "invalid args `filename` for command `vault_file_exists`: command vault_file_exists missing "
                    "required key filename"},
        CommandCase{"name_checked_first", "delete_vault_file", json{{"filename", "../vault.hold"}}, true, false,
                    "Invalid vault filename"},
        CommandCase{"locked_encrypt", "encrypt_data", json{{"plaintext", "x"}}, true, false, "Vault is locked"},
        CommandCase{"empty_passes", "decrypt_data", json{{"ciphertext", ""}}, true, true, ""},
        CommandCase{"integer_argument", "encrypt_data", json{{"plaintext", 5}}, true, false,
                    "invalid args `plaintext` for command `encrypt_data`: invalid type: integer `5`, expected a string"},
        CommandCase{"bad_key_length", "set_encryption_key", json{{"keyBase64", "AAAA"}}, true, false,
                    "Invalid encryption key length"},
        CommandCase{"paired_devices", "sync_get_paired_devices", json::object(), true, true, json::array()},
        CommandCase{"not_configured", "sync_generate_qr", json::object(), true, false, "Sync not configured"},
        CommandCase{"target_os", "cloud_target_os", json::object(), true, true, "linux"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
