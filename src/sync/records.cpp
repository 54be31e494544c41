/*
 * Converts the sync enumerations to their texts and table names, and table names back, using each
 * enumerator's value as an index into arrays kept in declaration order.
 */
#include "sync/records.h"

namespace devsync {

SyncConfig clone_sync_config(const SyncConfig& config) { return config; }

// op must be a declared enumerator, as its value is the index: Lock is 2, giving "lock".
std::string_view to_text(SyncOperation op) { return kSyncOperationTexts[static_cast<std::size_t>(op)]; }

std::string_view to_text(SyncEntityType kind) { return kSyncEntityTypeTexts[static_cast<std::size_t>(kind)]; }

std::optional<SyncEntityType> entity_type_from_table(std::string_view table) {
  for (std::size_t i = 0; i < std::size(kSyncEntityTables); ++i) {
    if (kSyncEntityTables[i] == table) return static_cast<SyncEntityType>(i);
  }
  return std::nullopt;
}

std::string_view table_from_entity_type(SyncEntityType kind) {
  return kSyncEntityTables[static_cast<std::size_t>(kind)];
}

}  // namespace devsync
