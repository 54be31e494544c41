// The sync commands that wait on the server or on the connection lock run
// outside the run time's worker pool: while many of them wait for the lock,
// the other asynchronous commands still get their answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "app/handle_command.h"
#include "support/fake_paths.h"
#include "support/program_database.h"
#include "sync/nats_transport.h"
#include "sync/state.h"

namespace {

using json = shell::json;
using namespace std::chrono_literals;

struct Call {
  std::shared_ptr<std::promise<std::pair<bool, json>>> answer = std::make_shared<std::promise<std::pair<bool, json>>>();
  std::future<std::pair<bool, json>> future = answer->get_future();
};

Call send(const std::string& command, json args, const std::string& data_dir) {
  Call call;
  shell::AppHandle app{std::make_shared<testing_support::FakePaths>("/tmp", data_dir, "/tmp")};
  shell::IpcRequest req{command, std::move(args), "main", "main", app,
                        shell::Responder([answer = call.answer](bool ok, json v) { answer->set_value({ok, std::move(v)}); })};
  EXPECT_TRUE(app::handle_command(req));
  return call;
}

TEST(WaitingCommands, PassesWaitingForTheConnectionLockStarveNoOtherCommand) {
  const testing_support::ProgramDataFolder folder;
  const std::string dir = folder.path().string();
  devsync::SYNC_CONFIG.set(devsync::SyncConfig{"nats://127.0.0.1:1", "key", {}, "0123456789abcdef", true, {}});

  std::vector<Call> passes;
  {
    // A connect swapping holders, or a disconnect, holds the lock across
    // its wait for the server; more passes queue behind it than the pool has
    // workers.
    auto held = devsync::NATS_CLIENT.write();
    for (int i = 0; i < 24; ++i) passes.push_back(send("sync_now", json::object(), dir));
    Call other = send("cloud_path_exists", json{{"path", dir}}, dir);
    ASSERT_EQ(other.future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(other.future.get(), (std::pair<bool, json>{true, true}));
  }
  for (auto& p : passes) {
    ASSERT_EQ(p.future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(p.future.get(), (std::pair<bool, json>{false, "Not connected to NATS"}));
  }
  devsync::SYNC_CONFIG.set(std::nullopt);
  devsync::SYNC_STATE.set(devsync::SyncState::disabled());
}

}  // namespace
