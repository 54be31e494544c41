// The records of device sync: configuration, credentials, pairing data, the
// sync message, the snapshot envelope and the answers of the sync commands.
// They are plain values that own their texts; their JSON forms live in
// record_json.h and the clock stamp in hlc.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sync/hlc.h"

namespace devsync {

// Credentials for the NATS server; exactly one of three variants. The JSON
// form is internally tagged by the member "type".
struct NatsAuth {
  struct UserPass {
    std::string username;
    std::string password;
    bool operator==(const UserPass&) const = default;
  };
  struct Token {
    std::string token;
    bool operator==(const Token&) const = default;
  };
  struct NKey {
    std::string seed;
    bool operator==(const NKey&) const = default;
  };

  std::variant<UserPass, Token, NKey> value;

  bool operator==(const NatsAuth&) const = default;
};

// One device's sync configuration. `device_id` is the id of the run in which
// the configuration was set up; device sync uses it rather than the id of the
// current run.
struct SyncConfig {
  std::string server_url;
  std::string sync_key;
  NatsAuth nats_auth;
  std::string device_id;
  bool is_primary = false;
  std::optional<std::string> device_name;  // an empty text is a name

  bool operator==(const SyncConfig&) const = default;
};

// An independent deep copy; commands take one out of the configuration slot
// and release the slot before working with it.
SyncConfig clone_sync_config(const SyncConfig& config);

// What a pairing code carries to a joining device. `expires_at` is Unix time
// in whole seconds after which the code is refused.
struct PairingData {
  std::string server_url;
  std::string sync_key;
  NatsAuth nats_auth;
  std::uint64_t expires_at = 0;

  bool operator==(const PairingData&) const = default;
};

enum class SyncOperation { Upsert, Delete, Lock };

enum class SyncEntityType {
  User,
  Customer,
  Appointment,
  Invoice,
  InvoiceItem,
  Quote,
  QuoteItem,
  Product,
  CompanyInfo,
};

// The JSON texts, in declaration order.
inline constexpr std::string_view kSyncOperationTexts[] = {"upsert", "delete", "lock"};
inline constexpr std::string_view kSyncEntityTypeTexts[] = {
    "user", "customer", "appointment", "invoice", "invoice_item",
    "quote", "quote_item", "product", "company_info"};
// The table of each kind, in the same order.
inline constexpr std::string_view kSyncEntityTables[] = {
    "users", "customers", "appointments", "invoices", "invoice_items",
    "quotes", "quote_items", "products", "company_info"};

std::string_view to_text(SyncOperation op);
std::string_view to_text(SyncEntityType kind);

// The kind whose table has exactly this name (byte for byte); none for any
// other name, such as "templates", "sync_outbox" or "Invoices".
std::optional<SyncEntityType> entity_type_from_table(std::string_view table);
std::string_view table_from_entity_type(SyncEntityType kind);

// One change of one entity: the body of one message on the sync stream.
struct SyncMessage {
  std::string message_id;
  std::string device_id;
  SyncEntityType entity_type = SyncEntityType::User;
  std::string entity_uuid;
  SyncOperation operation = SyncOperation::Upsert;
  HLC hlc;
  std::string encrypted_payload;
  std::string checksum;

  bool operator==(const SyncMessage&) const = default;
};

// The rows of the nine synchronised tables, one row text per row.
struct SnapshotEntities {
  std::vector<std::string> users;
  std::vector<std::string> customers;
  std::vector<std::string> appointments;
  std::vector<std::string> invoices;
  std::vector<std::string> invoice_items;
  std::vector<std::string> quotes;
  std::vector<std::string> quote_items;
  std::vector<std::string> products;
  std::vector<std::string> company_info;

  bool operator==(const SnapshotEntities&) const = default;
};

// The envelope of a full snapshot (the JSON inside a snapshot text).
struct SnapshotData {
  // Version 1, exported_at the current time as RFC 3339 UTC text, the device
  // id, the stamp as hlc_cursor and nine empty lists (snapshot.cpp).
  static SnapshotData create(std::string device_id, HLC hlc_cursor, const Clock& clock = system_clock());

  std::uint32_t version = 1;
  std::string exported_at;
  std::string device_id;
  HLC hlc_cursor;
  SnapshotEntities data;

  bool operator==(const SnapshotData&) const = default;
};

// Answer of a sync pass.
struct SyncResult {
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
  std::uint32_t conflicts = 0;
  std::vector<std::string> errors;

  bool operator==(const SyncResult&) const = default;
};

// Answer of the status command.
struct SyncStatusInfo {
  std::string status;
  std::uint32_t pending = 0;
  bool configured = false;

  bool operator==(const SyncStatusInfo&) const = default;
};

// Answer of the primary set-up: the pairing code and the six-digit short code.
struct PairingCodeInfo {
  std::string pairing_code;
  std::string short_code;

  bool operator==(const PairingCodeInfo&) const = default;
};

// One element of the paired-device list.
struct PairedDevice {
  std::string device_id;
  std::optional<std::string> device_name;
  bool is_self = false;
  std::optional<std::string> last_seen_at;

  bool operator==(const PairedDevice&) const = default;
};

// Answer of the snapshot import: the overall count and one count per table.
struct SnapshotImportCounts {
  std::uint64_t total_entities = 0;
  std::uint64_t users = 0;
  std::uint64_t customers = 0;
  std::uint64_t appointments = 0;
  std::uint64_t invoices = 0;
  std::uint64_t invoice_items = 0;
  std::uint64_t quotes = 0;
  std::uint64_t quote_items = 0;
  std::uint64_t products = 0;
  std::uint64_t company_info = 0;

  bool operator==(const SnapshotImportCounts&) const = default;
};

}  // namespace devsync
