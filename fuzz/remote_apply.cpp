// Applying received changes to a database in memory that carries the
// program's migrations and a few rows. The input holds one or more changes
// separated by a line "===", each written as
//   <entity kind> <operation> <wall time>   (e.g. "invoice_item upsert 2000")
//   <entity uuid>
//   @<header name>: <value>                 (any number of such lines)
//   <payload: the row's JSON text>
// A word that names no kind or operation picks one by its first byte. The
// changes are applied in order on one copy of the database; one that fails,
// or may apply later, says why, none leaves a transaction open, and one that
// applied does not apply a second time.
#include <charconv>
#include <vector>

#include "fuzz_support.h"
#include "sync/message_headers.h"
#include "sync/remote_apply.h"

namespace {

using devsync::ApplyOutcome;

std::string_view take_word(std::string_view& line) {
  const auto end = line.find(' ');
  std::string_view word = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view{} : line.substr(end + 1);
  return word;
}

template <class Enum, std::size_t N>
Enum pick(std::string_view word, const std::string_view (&texts)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == word) return static_cast<Enum>(i);
  }
  return static_cast<Enum>((word.empty() ? 0 : static_cast<unsigned char>(word[0])) % N);
}

struct Change {
  devsync::SyncMessage message;
  devsync::MessageHeaders headers;
};

Change read_change(std::string_view text, std::size_t index) {
  std::string_view head = fuzz::take_line(text);
  const std::string_view kind = take_word(head);
  const std::string_view op = take_word(head);
  std::uint64_t wall = 0;
  std::from_chars(head.data(), head.data() + head.size(), wall);
  devsync::SyncMessage m;
  m.message_id = "m-" + std::to_string(index);
  m.device_id = "peer";
  m.entity_type = pick<devsync::SyncEntityType>(kind, devsync::kSyncEntityTypeTexts);
  m.operation = pick<devsync::SyncOperation>(op, devsync::kSyncOperationTexts);
  m.entity_uuid = std::string(fuzz::take_line(text));
  m.hlc = devsync::HLC{wall, 0, "peer"};
  devsync::MessageHeaders headers;
  while (!text.empty() && text.front() == '@') {
    std::string_view line = fuzz::take_line(text).substr(1);
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) break;
    headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  m.encrypted_payload = std::string(text);
  return {std::move(m), std::move(headers)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::MemoryDatabase database(fuzz::kSeedRows);
  static const devsync::FixedClock clock(devsync::TimePoint(std::chrono::seconds(1'714'564'800)));
  std::string_view input = fuzz::as_text(data, size);
  std::vector<Change> changes;
  constexpr std::string_view kSeparator = "\n===\n";
  while (changes.size() < 8) {
    const auto end = input.find(kSeparator);
    changes.push_back(read_change(input.substr(0, end), changes.size()));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + kSeparator.size());
  }

  db::Connection conn = database.fresh_copy();
  devsync::SyncDatabase db(conn);
  for (const auto& [change, headers] : changes) {
    const ApplyOutcome out = devsync::apply_remote_change(db, change, clock, headers);
    if (out.kind == ApplyOutcome::Kind::Failed || out.kind == ApplyOutcome::Kind::NotYet) {
      fuzz::expect(!out.error.empty(), "a change that did not apply without a reason");
    }
    fuzz::expect(!conn.in_transaction(), "a change left a transaction open");
    if (out.kind == ApplyOutcome::Kind::Applied) {
      // Its stamp is now the entity's record, which the same stamp never beats.
      const ApplyOutcome again = devsync::apply_remote_change(db, change, clock, headers);
      fuzz::expect(again.kind != ApplyOutcome::Kind::Applied, "the same change applied twice", change.entity_uuid);
    }
  }
  return 0;
}
