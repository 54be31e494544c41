// Commands of the sync group. Inline: the device id, the encrypted
// configuration file, pairing codes and the paired-device list. On the run
// time: set-up, join, status and the snapshot export and import. On threads
// of their own, because they wait on the server or on the connection lock a
// sync pass holds across its waits: connect, disconnect, disable and the
// pass. Commands that touch files resolve the application data directory
// through the request's application handle.
#include "app/command.h"
#include "sync/config_file.h"
#include "sync/identity.h"
#include "sync/lifecycle.h"
#include "sync/record_json.h"
#include "sync/snapshot.h"
#include "sync/snapshot_io.h"
#include "sync/sync_pass.h"

namespace app {

CommandList sync_commands() {
  using namespace devsync;
  return {
      {"get_device_id", Runs::Inline, takes().run([] { return to_json(get_device_id()); })},
      {"sync_config_exists", Runs::Inline,
       takes(AppDataDir{}).run([](std::filesystem::path dir) { return json(sync_config_exists(dir)); })},
      {"sync_load_config", Runs::Inline,
       takes(AppDataDir{}).run([](std::filesystem::path dir) { return to_json(sync_load_config(dir)); })},
      // Copy and encrypt first: without a configuration or a key no directory
      // is resolved and no file is touched.
      {"sync_save_config", Runs::Inline,
       [](const Args& args) -> util::Result<json> {
         PEMBRIX_TRY(sealed, seal_sync_config());
         PEMBRIX_TRY(dir, args.app_data_dir());
         return null_or_error(write_sync_config(*dir, *sealed));
       }},
      // The answer is the pairing code itself, which carries the group's key
      // and credentials: it goes to the caller only and is never logged.
      {"sync_generate_qr", Runs::Inline, takes().run([] { return to_json(sync_generate_qr()); })},
      // Nothing in the system records paired devices.
      {"sync_get_paired_devices", Runs::Inline, takes().run([] { return json::array(); })},
      {"sync_setup_primary", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         PEMBRIX_TRY(server_url, args.text("serverUrl"));
         PEMBRIX_TRY(auth_value, args.value("auth"));
         auto auth = devsync::nats_auth_from_value(**auth_value);
         if (!auth) return args.error("auth", auth.error());
         PEMBRIX_TRY(device_name, args.optional_text("deviceName"));
         PEMBRIX_TRY(info, devsync::sync_setup_primary(std::move(server_url).value(), std::move(auth).value(),
                                                       std::move(device_name).value()));
         return devsync::to_json_value(*info);
       }},
      {"sync_join_with_code", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         PEMBRIX_TRY(code, args.text("pairingCode"));
         PEMBRIX_TRY(device_name, args.optional_text("deviceName"));
         return null_or_error(devsync::sync_join_with_code(*code, std::move(device_name).value()));
       }},
      {"sync_connect", Runs::AsyncWaits,
       [](const Args&) -> util::Result<json> { return null_or_error(devsync::sync_connect()); }},
      {"sync_disconnect", Runs::AsyncWaits,
       [](const Args&) -> util::Result<json> { return null_or_error(devsync::sync_disconnect()); }},
      {"sync_disable", Runs::AsyncWaits,
       [](const Args& args) -> util::Result<json> {
         return null_or_error(devsync::sync_disable([&args] { return args.app_data_dir(); }));
       }},
      {"sync_status", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         PEMBRIX_TRY(info, devsync::sync_status([&args] { return args.app_data_dir(); }));
         return devsync::to_json_value(*info);
       }},
      {"sync_now", Runs::AsyncWaits,
       [](const Args& args) -> util::Result<json> {
         PEMBRIX_TRY(result, devsync::sync_now([&args] { return args.app_data_dir(); }));
         return devsync::to_json_value(*result);
       }},
      {"sync_export_snapshot", Runs::Async,
       takes(AppDataDir{}).run([](std::filesystem::path dir) { return to_json(export_snapshot(dir)); })},
      // A text that does not decode fails before the directory is resolved.
      {"sync_import_snapshot", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         PEMBRIX_TRY(snapshot, args.text("snapshot"));
         PEMBRIX_TRY(data, check_snapshot_head(*snapshot));
         auto dir = args.app_data_dir();
         if (!dir) return error_after_check(*data, std::move(dir).take_error());
         PEMBRIX_TRY(counts, import_snapshot(*dir, *data));
         return to_json_value(*counts);
       }},
  };
}

}  // namespace app
