// The record readers of device sync: the first byte picks the record, the
// rest is its JSON text. A text that is read is written back in the compact
// form, and that form reads back as the same record. A sync message's fast
// reading, where it takes a text, gives the full reader's message, and
// sync_message_from_json gives the full reader's message or error.
#include "fuzz_support.h"
#include "sync/plain_message.h"
#include "sync/record_json.h"

namespace {

template <class T, class Reader>
void round_trip(std::string_view text, Reader read) {
  util::Result<T> first = read(text);
  if (!first) {
    fuzz::expect(!first.error().empty(), "a refused record without a reason");
    return;
  }
  const std::string written = devsync::write_json(*first);
  util::Result<T> again = read(written);
  fuzz::expect(again.ok(), "a written record is refused", again.ok() ? written : again.error() + "\n" + written);
  fuzz::expect(*again == *first, "a written record reads back as another", written);
  fuzz::expect(devsync::write_json(*again) == written, "a record is written in two ways", written);
}

void message_readings_agree(std::string_view text) {
  const auto full = devsync::detail::sync_message_from_json_full(text);
  if (const auto fast = devsync::read_plain_sync_message(text)) {
    fuzz::expect(full.ok() && *fast == *full, "the fast reading of a message gives another", text);
  }
  const auto read = devsync::sync_message_from_json(text);
  fuzz::expect(read.ok() == full.ok() && (full ? *read == *full : read.error() == full.error()),
               "a message reads otherwise than by the full reader", text);
}

template <class Enum>
void enum_round_trip(std::string_view text, util::Result<Enum> (*read)(std::string_view)) {
  auto first = read(text);
  if (!first) return;
  const std::string written = "\"" + std::string(devsync::to_text(*first)) + "\"";
  auto again = read(written);
  fuzz::expect(again.ok() && *again == *first, "an enumeration's text reads back as another", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  switch (fuzz::take_byte(text) % 9) {
    case 0:
      message_readings_agree(text);
      round_trip<devsync::SyncMessage>(text, devsync::sync_message_from_json);
      break;
    case 1: round_trip<devsync::SyncConfig>(text, devsync::sync_config_from_json); break;
    case 2: round_trip<devsync::PairingData>(text, devsync::pairing_data_from_json); break;
    case 3: round_trip<devsync::HLC>(text, devsync::hlc_from_json); break;
    case 4: round_trip<devsync::NatsAuth>(text, devsync::nats_auth_from_json); break;
    case 5: round_trip<devsync::SnapshotData>(text, devsync::snapshot_data_from_json); break;
    case 6: round_trip<devsync::SnapshotEntities>(text, devsync::snapshot_entities_from_json); break;
    case 7: enum_round_trip(text, devsync::sync_operation_from_json); break;
    case 8: enum_round_trip(text, devsync::sync_entity_type_from_json); break;
  }
  return 0;
}
