// Applying one received change to the local database under the clock rule,
// and the entity clock records ("sync_metadata") that the rule reads. A
// change wins only with a stamp strictly greater than the one recorded for
// its entity, and never over a local change still waiting in the outbox. A
// row id the payload names is written as this device's id of the same row
// (by uuid), never as the number that came. A locked invoice changes only by
// a lock; a lock carries the invoice as issued, its PDF and its items, and
// wins over any unlocked edit. An invoice or quote upsert that carries its
// items leaves the document with exactly those items.
// Values are always bound, and table and column names are checked against
// the tables' real columns before they are put into SQL text.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "sync/clock.h"
#include "sync/message_headers.h"
#include "sync/records.h"
#include "sync/sync_database.h"
#include "util/result.h"

namespace devsync {

// What became of a received change.
struct ApplyOutcome {
  enum class Kind {
    Applied,  // written, and its clock record with it
    Skipped,  // the same change again (an equal stamp), or nothing to do
    Lost,     // loses: an older stamp, a pending local change, a locked invoice
    Failed,   // cannot apply as it is: a bad payload, a name refused, a constraint
    NotYet,   // may apply later: a row it names has not arrived, its number is
              // taken here, its fields cannot be read here, the database was busy
  };
  Kind kind = Kind::Applied;
  std::string error;  // Failed and NotYet

  bool operator==(const ApplyOutcome&) const = default;
};

// A change's payload and references header read into rows ahead of
// applying it, on any thread, so that the applying does not read them again.
// It points into the message and headers it was made of, which must stay
// where they are while it is used.
class ReadAhead {
 public:
  ReadAhead();
  ReadAhead(ReadAhead&&) noexcept;
  ReadAhead& operator=(ReadAhead&&) noexcept;
  ~ReadAhead();
  static ReadAhead of(const SyncMessage& message, const MessageHeaders& headers);

  struct Rows;
  const Rows* rows() const { return rows_.get(); }

 private:
  std::unique_ptr<Rows> rows_;
};

// `headers` are those the message came with (message_headers.h); `ahead`,
// when given, was made of this message and these headers.
ApplyOutcome apply_remote_change(SyncDatabase& db, const SyncMessage& message, const Clock& clock = system_clock(),
                                 const MessageHeaders& headers = {}, const ReadAhead* ahead = nullptr);

// Prepares the statements that nearly every received change runs, so that a
// pass can do so while its batch is still on the way; a statement that does
// not prepare here is left for the change that runs it to fail on.
void prepare_for_changes(SyncDatabase& db);

// The stamp recorded for an entity (table name, not kind), if any. Error:
// "Failed to query sync_metadata: <error>".
util::Result<std::optional<HLC>> recorded_stamp(SyncDatabase& db, std::string_view entity_uuid,
                                                std::string_view table);
// Replaces the entity's clock record. Error: "Failed to update sync_metadata:
// <error>".
util::Status write_clock_record(SyncDatabase& db, std::string_view entity_uuid, std::string_view table,
                                const HLC& stamp, std::string_view checksum, const Clock& clock);

// The text a JSON member is bound as: NULL for null, "1"/"0" for booleans,
// a number's JSON text, a string's content, an array's or object's compact
// JSON text.
std::optional<std::string> column_value_text(const nlohmann::json& value);

}  // namespace devsync
