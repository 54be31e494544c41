// decrypt_data_list through the command table: its argument is checked as a
// list of texts, and it answers each field as decrypt_data does, or the
// first failing field's text, from a worker of the run time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/handle_command.h"
#include "crypto/envelope.h"
#include "crypto/key_slot.h"

namespace {

using json = shell::json;
using namespace std::chrono_literals;

// What the responder received, with the thread it was called on, so that the test can tell a
// worker's answer from an inline one.
struct Outcome {
  bool ok = false;
  json value;
  std::thread::id thread;
};

// Sends one command and waits for its answer. The responder shares ownership of the promise,
// because this function may return while the worker is still leaving set_value. The promise takes
// one value, so a second answer would throw.
Outcome send(const std::string& command, json args) {
  auto answer = std::make_shared<std::promise<Outcome>>();
  auto future = answer->get_future();
  shell::IpcRequest req{command, std::move(args), "main", "main", {},
                        shell::Responder([answer](bool ok, json v) {
                          answer->set_value({ok, std::move(v), std::this_thread::get_id()});
                        })};
  EXPECT_TRUE(app::handle_command(req));
  EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
  return future.get();
}

// One list and its expected answer. `unlocked` is the vault's state when the command is sent, not
// while the envelope is being made.
struct ListCase {
  const char* name;
  bool unlocked;
  json args;  // "{sealed}" in the list stands for an envelope of "Köln" under the slot's key
  bool ok;
  json value;
};

class DecryptDataListCommand : public ::testing::TestWithParam<ListCase> {
 protected:
  // The key slot outlives a single test, so it is emptied after each case, including one stopped
  // by a failed assertion. Otherwise a later test could find the vault unlocked.
  void TearDown() override { crypto::lock_vault(); }
};

TEST_P(DecryptDataListCommand, AnswersOffTheCallingThread) {
  const auto& c = GetParam();
  // The key is set even for the locked cases, since sealing needs it. The order matters: set the
  // key, seal the sample, and only then lock.
  ASSERT_TRUE(crypto::set_encryption_key("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=").ok());
  const std::string sealed = *crypto::encrypt_data("K\xc3\xb6ln");
  if (!c.unlocked) crypto::lock_vault();
  json args = c.args;
  // Works on a copy of the case's arguments. The checks let the cases with an absent or non-list
  // argument go out unchanged, and an element such as 5 does not equal the marker, so it stays
  // too.
  if (args.contains("ciphertexts") && args["ciphertexts"].is_array()) {
    for (auto& item : args["ciphertexts"]) {
      if (item == "{sealed}") item = sealed;
    }
  }
  Outcome o = send("decrypt_data_list", args);
  EXPECT_EQ(o.ok, c.ok);
  EXPECT_EQ(o.value, c.value);
  // The thread is compared only for successes; this test leaves open where a refusal is answered
  // from.
  if (c.ok) EXPECT_NE(o.thread, std::this_thread::get_id());
}

// An empty list succeeds under a locked vault, as there is nothing to decrypt. In "locked" the
// first field is empty and the second needs the key, so its text becomes the whole answer. In
// "one_bad_field_fails_all" the good first field is not returned: the five-character second one
// fails the list.
INSTANTIATE_TEST_SUITE_P(
    Table, DecryptDataListCommand,
    ::testing::Values(
        ListCase{"fields_in_order", true, json{{"ciphertexts", {"{sealed}", "", "{sealed}"}}}, true,
                 json{"K\xc3\xb6ln", "", "K\xc3\xb6ln"}},
        ListCase{"empty_list", false, json{{"ciphertexts", json::array()}}, true, json::array()},
        ListCase{"locked", false, json{{"ciphertexts", {"", "{sealed}"}}}, false, "Vault is locked"},
        ListCase{"one_bad_field_fails_all", true, json{{"ciphertexts", {"{sealed}", "AAAAA"}}}, false,
                 "Invalid input length: 5"},
        ListCase{"missing", true, json::object(), false,
                 "invalid args `ciphertexts` for command `decrypt_data_list`: command decrypt_data_list missing "
                 "required key ciphertexts"},
        ListCase{"not_a_list", true, json{{"ciphertexts", "x"}}, false,
                 "invalid args `ciphertexts` for command `decrypt_data_list`: invalid type: string \"x\", expected a "
                 "sequence of strings"},
        ListCase{"not_a_text", true, json{{"ciphertexts", {"", 5}}}, false,
                 "invalid args `ciphertexts` for command `decrypt_data_list`: invalid type: integer `5`, expected a "
                 "string"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
