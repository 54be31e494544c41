// The digests other groups take through crypto, against published vectors.
#include "crypto/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// N is deduced from the array. Each byte gives two digits, high half first, so 0xba becomes "ba".
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// Reads digits 2i and 2i+1 for byte i, so the text must hold 64 digits. A shorter one makes substr
// or stoi throw, and anything past the 64th digit is ignored.
std::array<std::uint8_t, 32> from_hex(std::string_view text) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(text.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

TEST(Sha256, MatchesTheFipsVectors) {
  // FIPS 180-2, appendix B, and the digest of the empty message.
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  };
  // The third message is 56 bytes long. With one padding byte and the 8-byte length it comes to
  // 65, one more than a 64-byte block holds, so it runs the compression step twice.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    auto digest = crypto::sha256(c.message);
    ASSERT_TRUE(digest) << c.name;
    EXPECT_EQ(hex(*digest), c.digest) << c.name;
  }
}

TEST(Sha256, TakesTheWholeMessagePastAZeroByte) {
  // The explicit length 3 keeps the zero byte and the b in the string. A digest that stopped at
  // the zero byte would hash just "a" and make both sides equal.
  EXPECT_NE(crypto::sha256(std::string("a\0b", 3)), crypto::sha256("a"));
}

TEST(Ed25519, PublicKeysMatchTheRfcVectors) {
  // RFC 8032, section 7.1, tests 1 to 3.
  struct Case {
    const char* name;
    const char* secret;
    const char* public_key;
  };
  const Case cases[] = {
      {"test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"test 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
  };
  for (const auto& c : cases) {
    // The secret in these vectors is the 32-byte seed, not the expanded 64-byte private key.
    const auto seed = from_hex(c.secret);
    auto pub = crypto::ed25519_public_key(seed);
    ASSERT_TRUE(pub) << c.name;
    EXPECT_EQ(hex(*pub), c.public_key) << c.name;
  }
}

}  // namespace
