// Base64 and UTF-8: the strict decoder accepts exactly the texts the encoder
// writes, and the lossy UTF-8 repair always yields valid UTF-8, leaving valid
// input as it was.
#include "fuzz_support.h"
#include "wire/base64.h"
#include "wire/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);

  auto decoded = wire::base64_decode(input);
  if (decoded) {
    fuzz::expect(wire::base64_encode(*decoded) == input, "an accepted Base64 text is not canonical");
  } else {
    fuzz::expect(!decoded.error().empty(), "a refused Base64 text without a reason");
  }
  const std::string encoded = wire::base64_encode(input);
  auto back = wire::base64_decode(encoded);
  fuzz::expect(back.ok() && *back == input, "encoded bytes do not decode back",
               back.ok() ? std::string_view{} : std::string_view(back.error()));
  std::string unpadded = encoded;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  fuzz::expect(wire::base64_encode_unpadded(input) == unpadded, "the unpadded form is not the padded one without '='");

  const bool valid = wire::check_utf8(input).ok();
  const std::string repaired = wire::utf8_lossy(input);
  fuzz::expect(wire::check_utf8(repaired).ok(), "the lossy repair left invalid UTF-8");
  if (valid) fuzz::expect(repaired == input, "the lossy repair changed valid UTF-8");
  return 0;
}
