// Pairing codes as a joining device receives them (typed or scanned): a code
// that is accepted is written again as a code that reads back the same.
#include "fuzz_support.h"
#include "sync/pairing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fixed now, so the expiry check decides the same on every run.
  static const devsync::FixedClock clock(devsync::TimePoint(std::chrono::seconds(1'765'000'000)));
  const std::string_view code = fuzz::as_text(data, size);
  auto decoded = devsync::decode_pairing_code(code, clock);
  if (!decoded) {
    fuzz::expect(!decoded.error().empty(), "a refused pairing code without a reason");
    return 0;
  }
  auto encoded = devsync::encode_pairing_code(*decoded);
  fuzz::expect(encoded.ok(), "an accepted pairing code cannot be written again");
  auto again = devsync::decode_pairing_code(*encoded, clock);
  fuzz::expect(again.ok() && *again == *decoded, "a written pairing code reads back as another", *encoded);
  return 0;
}
