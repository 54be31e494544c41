// The JSON forms of the device-sync records. Writing is compact, with every
// field present in field order (an absent optional value as null). Reading
// takes members in any order, skips unknown members, rejects a repeated or
// missing member, accepts the array of field values in field order, takes
// numbers only of their exact kind and range, and allows nothing but white
// space after the value. Error texts are the reader's (json_reader.h); the
// callers put their own prefix before them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wire/json_writer.h"
#include "sync/records.h"
#include "util/result.h"

namespace devsync {

// ---- Writing (never fails: every value held has a JSON form) ----

std::string serialize_sync_config(const SyncConfig& config);
std::string serialize_pairing_data(const PairingData& data);
// Written in place as a member's value.
void serialize_nats_auth(wire::JsonWriter& w, const NatsAuth& auth);
void serialize_hlc(wire::JsonWriter& w, const HLC& hlc);

std::string write_json(const HLC& v);
std::string write_json(const NatsAuth& v);
std::string write_json(const SyncConfig& v);
std::string write_json(const PairingData& v);
std::string write_json(const SyncMessage& v);
std::string write_json(const SnapshotEntities& v);
std::string write_json(const SnapshotData& v);
std::string write_json(const SyncResult& v);
std::string write_json(const SyncStatusInfo& v);
std::string write_json(const PairingCodeInfo& v);
std::string write_json(const PairedDevice& v);
std::string write_json(const SnapshotImportCounts& v);

// The same records as values for a command's answer, members in field order
// as the text has them. A text that is not UTF-8 (a database's error message,
// say) has its bad sequences replaced rather than failing the answer.
nlohmann::ordered_json json_value_of(std::string_view compact_text);
template <class T>
nlohmann::ordered_json to_json_value(const T& record) {
  return json_value_of(write_json(record));
}

// ---- Reading ----

util::Result<SyncConfig> sync_config_from_json(std::string_view text);
util::Result<PairingData> pairing_data_from_json(std::string_view text);
util::Result<HLC> hlc_from_json(std::string_view text);
util::Result<NatsAuth> nats_auth_from_json(std::string_view text);
util::Result<SyncMessage> sync_message_from_json(std::string_view text);
util::Result<SnapshotData> snapshot_data_from_json(std::string_view text);
util::Result<SnapshotEntities> snapshot_entities_from_json(std::string_view text);
util::Result<SyncOperation> sync_operation_from_json(std::string_view text);
util::Result<SyncEntityType> sync_entity_type_from_json(std::string_view text);

// Reads an already parsed credentials value (the "auth" argument of the
// primary set-up), object or array form. The caller wraps the error in its
// argument error.
util::Result<NatsAuth> nats_auth_from_value(const nlohmann::ordered_json& value);

namespace detail {

// sync_message_from_json's full reader alone, without the fast reading of the
// common form before it (plain_message.h): for the tests and the fuzz target
// that hold the two to the same results.
util::Result<SyncMessage> sync_message_from_json_full(std::string_view text);

}  // namespace detail

}  // namespace devsync
