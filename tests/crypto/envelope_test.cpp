// The encrypted text envelope and the key slot. The key slot is process-wide,
// so every test starts from a known slot state.
#include "crypto/envelope.h"

#include <functional>

#include <gtest/gtest.h>

#include "wire/base64.h"
#include "crypto/key_slot.h"

namespace {

// Bytes count up from fill, so key_of(1) holds 1 to 32 and key_of(100) holds 100 to 131. The two
// keys below therefore differ at each position.
crypto::Key key_of(std::uint8_t fill) {
  std::uint8_t b[32];
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(fill + i);
  return crypto::Key(b);
}

const crypto::Key kSlotKey = key_of(1);
const crypto::Key kOtherKey = key_of(100);

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns a
// string. After a failure the caller gets an empty string, which decrypt_data would accept as
// empty text, so the recorded failure is what marks the test as failed.
std::string envelope(const crypto::Key& key, std::string_view plain) {
  auto e = crypto::encrypt_with_key(key, plain);
  EXPECT_TRUE(e.ok());
  return e.ok() ? *e : std::string();
}

// Valid Base64 with a chosen decoded length, for probing the length limits. Eleven bytes cannot
// hold the 12-byte nonce and are refused as malformed, while 12, 27 and 28 bytes get as far as the
// decryption error. 28 is a nonce and a 16-byte tag around no ciphertext.
std::string b64(std::size_t n) { return wire::base64_encode(std::string(n, 'x')); }

struct DecryptCase {
  const char* name;
  bool locked;
  // A function, so that the encryption runs inside the test body and a failed EXPECT in it counts
  // against that test, not against the building of the case list.
  std::function<std::string()> input;
  bool ok;
  std::string expected;  // plain text when ok, error text otherwise
};

// A wrong key, altered bytes and a cut tag share this one text, so the caller cannot tell them
// apart.
const std::string kDecryptFailed = "Decryption failed - invalid key or corrupted data";

// Together the cases pin the order of the checks: empty text first, then the lock, Base64, the
// minimum length, the tag, and UTF-8 last. A text with several faults answers with the earliest,
// as "not base64!" does with the lock error while the vault is locked.
std::vector<DecryptCase> decrypt_cases() {
  return {
      {"RoundTrip", false, [] { return envelope(kSlotKey, "M\xc3\xbcller & S\xc3\xb6hne"); }, true,
       "M\xc3\xbcller & S\xc3\xb6hne"},
      {"EmptyWhileLocked", true, [] { return std::string(); }, true, ""},
      {"EmptyWhileUnlocked", false, [] { return std::string(); }, true, ""},
      {"LockedComesBeforeBase64", true, [] { return std::string("not base64!"); }, false,
       "Vault is locked"},
      {"LockedValidEnvelope", true, [] { return envelope(kSlotKey, "x"); }, false, "Vault is locked"},
      {"Hyphen", false, [] { return std::string("AAAA-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"); }, false,
       "Invalid symbol 45, offset 4."},
      {"StrippedPadding", false,
       [] {
         std::string e = envelope(kSlotKey, "a");  // 29 bytes: one padding character
         // 29 bytes are nine groups of three and two left over, hence one padding character.
         // Without this check the loop below could strip nothing and the case would test an intact
         // envelope.
         EXPECT_EQ(e.back(), '=');
         while (!e.empty() && e.back() == '=') e.pop_back();
         return e;
       },
       false, "Invalid padding"},
      {"LoneSymbol", false, [] { return std::string("AAAAA"); }, false, "Invalid input length: 5"},
      {"TrailingBits", false, [] { return std::string("AAAAAAAAAAAAAAB="); }, false,
       "Invalid last symbol 66, offset 14."},
      {"ElevenBytes", false, [] { return b64(11); }, false, "Invalid ciphertext"},
      {"TwelveBytes", false, [] { return b64(12); }, false, kDecryptFailed},
      {"TwentySevenBytes", false, [] { return b64(27); }, false, kDecryptFailed},
      {"TwentyEightBytes", false, [] { return b64(28); }, false, kDecryptFailed},
      {"WrongKey", false, [] { return envelope(kOtherKey, "secret"); }, false, kDecryptFailed},
      {"AlteredCiphertext", false,
       [] {
         auto raw = *wire::base64_decode(envelope(kSlotKey, "secret"));
         // The nonce fills bytes 0 to 11 and the six bytes of "secret" follow at 12 to 17, so this
         // flips one bit of the second ciphertext byte and leaves nonce and tag as they were.
         raw[13] ^= 1;
         return wire::base64_encode(raw);
       },
       false, kDecryptFailed},
      {"TruncatedTag", false,
       [] {
         auto raw = *wire::base64_decode(envelope(kSlotKey, "secret"));
         // 33 of 34 bytes remain, still above the length limit, so it is the tag check that has to
         // refuse them.
         raw.pop_back();
         return wire::base64_encode(raw);
       },
       false, kDecryptFailed},
      {"InvalidUtf8Byte", false, [] { return envelope(kSlotKey, "ok\xff"); }, false,
       "invalid utf-8 sequence of 1 bytes from index 2"},
      {"InvalidUtf8Sequence", false, [] { return envelope(kSlotKey, "\xe2\x82x"); }, false,
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"IncompleteUtf8", false, [] { return envelope(kSlotKey, "ab\xe2\x82"); }, false,
       "incomplete utf-8 byte sequence from index 2"},
  };
}

class DecryptData : public ::testing::TestWithParam<DecryptCase> {};

TEST_P(DecryptData, AnswersThePlainTextOrTheFirstFailingCheck) {
  const auto& c = GetParam();
  // Built before the slot is set. envelope takes its key as an argument, so the locked cases can
  // have a valid envelope too.
  const std::string input = c.input();
  if (c.locked) {
    crypto::lock_vault();
  } else {
    ASSERT_TRUE(crypto::store_key(kSlotKey).ok());
  }
  auto r = crypto::decrypt_data(input);
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error());
  EXPECT_EQ(c.ok ? *r : r.error(), c.expected);
  // The slot outlives this test, so the key is not left behind for the next one.
  crypto::lock_vault();
}

// A run answers each text as decrypt_data does, and a failed text leaves it
// ready for the next: every case, between two good envelopes.
TEST_P(DecryptData, ARunAnswersEachTextAsDecryptDataDoes) {
  const auto& c = GetParam();
  const std::string input = c.input();
  // Encrypted under the slot key, so in the unlocked cases it must open both before and after the
  // text under test.
  const std::string good = envelope(kSlotKey, "K\xc3\xb6ln");
  if (c.locked) {
    crypto::lock_vault();
  } else {
    ASSERT_TRUE(crypto::store_key(kSlotKey).ok());
  }
  // One run serves all three texts. The slot has to be set before the first of them, because that
  // is when the run takes its key.
  crypto::DecryptionRun run;
  for (const std::string* text : {&good, &input, &good}) {
    // decrypt_data is the measure here, so the expected texts of the case table are not needed. In
    // the locked cases the good envelopes must fail in both ways as well.
    auto expected = crypto::decrypt_data(*text);
    auto r = run.decrypt(*text);
    ASSERT_EQ(r.ok(), expected.ok()) << (r.ok() ? *r : r.error());
    EXPECT_EQ(r.ok() ? *r : r.error(), expected.ok() ? *expected : expected.error());
  }
  crypto::lock_vault();
}

INSTANTIATE_TEST_SUITE_P(Cases, DecryptData, ::testing::ValuesIn(decrypt_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Locks on both sides of each test, so a test starts without a key even when the one before it
// stopped early at an ASSERT.
class Envelope : public ::testing::Test {
 protected:
  void SetUp() override { crypto::lock_vault(); }
  void TearDown() override { crypto::lock_vault(); }
};

// The GCM test vectors of McGrew and Viega (NIST), test case 15 (256-bit key, 96-bit IV, no AAD).
TEST_F(Envelope, LayoutIsNonceCiphertextTagAsBase64) {
  const std::string key_hex = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const std::string plain_hex =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  // The first line is the 12-byte nonce, the next two are 64 bytes of ciphertext, and the last is
  // the 16-byte tag: 92 bytes in all before Base64.
  const std::string expected_hex =
      "cafebabefacedbaddecaf888"
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
      "b094dac5d93471bdec1a502270e3cc6c";
  auto unhex = [](const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i < h.size(); i += 2) {
      out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    }
    return out;
  };
  const std::string k = unhex(key_hex);
  // The constructor gets a bare pointer and no length, so k must hold the full 32 bytes.
  const crypto::Key key(reinterpret_cast<const std::uint8_t*>(k.data()));
  const uint8_t nonce[12] = {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};
  // The nonce is passed in, which makes the output repeatable and lets it be compared with a
  // published vector.
  auto e = crypto::encrypt_with_nonce(key, nonce, unhex(plain_hex));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*e, wire::base64_encode(unhex(expected_hex)));
}

TEST_F(Envelope, TwoEncryptionsOfOneTextDiffer) {
  ASSERT_TRUE(crypto::store_key(kSlotKey).ok());
  auto a = crypto::encrypt_data("Berlin");
  auto b = crypto::encrypt_data("Berlin");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // 12 bytes of nonce, 6 of text and 16 of tag are 34 bytes, which encode to 48 characters. The
  // text alone decides the length.
  EXPECT_EQ(a->size(), wire::base64_encode(std::string(12 + 6 + 16, 'x')).size());
}

// The fixture has locked the slot, so success here shows that the empty text is answered before a
// key is looked for.
TEST_F(Envelope, EncryptPassesTheEmptyTextThroughWithoutAKey) {
  auto e = crypto::encrypt_data("");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*e, "");
}

TEST_F(Envelope, EncryptWhileLockedFails) {
  auto e = crypto::encrypt_data("x");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "Vault is locked");
}

TEST_F(Envelope, SamePasswordDerivesTheKeyAgainAfterLocking) {
  ASSERT_TRUE(crypto::derive_and_set_encryption_key("correct horse battery staple").ok());
  // The literal is split because e is a hex digit and would otherwise be read as part of the
  // escape before it.
  auto e = crypto::encrypt_data("Hauptstra\xc3\x9f" "e 5");
  ASSERT_TRUE(e.ok());
  crypto::lock_vault();
  EXPECT_EQ(crypto::decrypt_data(*e).error(), "Vault is locked");
  // Nothing but the password is given again, so the derivation must be repeatable for the old
  // envelope to open.
  ASSERT_TRUE(crypto::derive_and_set_encryption_key("correct horse battery staple").ok());
  auto d = crypto::decrypt_data(*e);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(*d, "Hauptstra\xc3\x9f" "e 5");
  ASSERT_TRUE(crypto::derive_and_set_encryption_key("another password").ok());
  EXPECT_EQ(crypto::decrypt_data(*e).error(), kDecryptFailed);
}

TEST_F(Envelope, RejectedKeyLeavesThePreviousKeyWorking) {
  ASSERT_TRUE(crypto::set_encryption_key(wire::base64_encode(std::string(32, '\x07'))).ok());
  auto e = crypto::encrypt_data("kept");
  ASSERT_TRUE(e.ok());
  // Zero is refused like the other lengths: an empty key is an error here, although an empty text
  // is accepted by encrypt_data.
  for (std::size_t len : {31u, 33u, 0u}) {
    auto s = crypto::set_encryption_key(wire::base64_encode(std::string(len, '\x09')));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Invalid encryption key length");
  }
  // Text that does not decode reports the decoding error, not the length error.
  EXPECT_EQ(crypto::set_encryption_key("AAAA-").error(), "Invalid symbol 45, offset 4.");
  EXPECT_TRUE(crypto::is_vault_unlocked());
  // Being unlocked is not enough. Opening the earlier envelope proves that the slot still holds
  // the same key.
  auto d = crypto::decrypt_data(*e);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(*d, "kept");
}

TEST_F(Envelope, SetKeyReplacesTheKey) {
  ASSERT_TRUE(crypto::set_encryption_key(wire::base64_encode(std::string(32, '\x01'))).ok());
  auto e = crypto::encrypt_data("old");
  // Replaces the key without a lock in between, and text encrypted under the old key no longer
  // opens through the slot.
  ASSERT_TRUE(crypto::set_encryption_key(wire::base64_encode(std::string(32, '\x02'))).ok());
  EXPECT_EQ(crypto::decrypt_data(*e).error(), kDecryptFailed);
}

TEST_F(Envelope, GeneratedKeyIsFortyFourCharactersAndLeavesTheSlotAlone) {
  const std::string a = crypto::generate_encryption_key();
  // 32 bytes are ten groups of three and two left over, so 43 symbols and one padding character.
  EXPECT_EQ(a.size(), 44u);
  EXPECT_EQ(a.back(), '=');
  EXPECT_FALSE(crypto::is_vault_unlocked());
  EXPECT_NE(a, crypto::generate_encryption_key());
  // Generating does not store. The key comes into use when it is handed back through this call,
  // which also proves that it decodes to the accepted length.
  ASSERT_TRUE(crypto::set_encryption_key(a).ok());
  EXPECT_TRUE(crypto::is_vault_unlocked());
}

TEST_F(Envelope, LockTwiceSucceedsAndLeavesTheVaultLocked) {
  ASSERT_TRUE(crypto::store_key(kSlotKey).ok());
  EXPECT_TRUE(crypto::is_vault_unlocked());
  crypto::lock_vault();
  crypto::lock_vault();
  EXPECT_FALSE(crypto::is_vault_unlocked());
  EXPECT_EQ(crypto::current_key().error(), "Vault is locked");
}

// A run holds the key it took at its first text: a lock or a new key meanwhile
// does not reach it, and the next run reads the slot again.
TEST_F(Envelope, ARunKeepsTheKeyOfItsFirstText) {
  ASSERT_TRUE(crypto::store_key(kSlotKey).ok());
  const std::string a = envelope(kSlotKey, "a");
  const std::string b = envelope(kSlotKey, "b");
  crypto::DecryptionRun run;
  EXPECT_EQ(*run.decrypt(a), "a");
  crypto::lock_vault();
  EXPECT_EQ(*run.decrypt(b), "b");
  // A new run reads the slot at its own first text and finds it locked, while the older run goes
  // on working.
  EXPECT_EQ(crypto::DecryptionRun().decrypt(b).error(), "Vault is locked");
  ASSERT_TRUE(crypto::store_key(kOtherKey).ok());
  // The slot now holds another key, yet the old run still opens text made with the first one.
  EXPECT_EQ(*run.decrypt(a), "a");
  EXPECT_EQ(crypto::DecryptionRun().decrypt(a).error(), kDecryptFailed);
}

TEST_F(Envelope, KeyCopyTakenBeforeALockStillWorks) {
  ASSERT_TRUE(crypto::store_key(kSlotKey).ok());
  auto copy = crypto::current_key();
  ASSERT_TRUE(copy.ok());
  crypto::lock_vault();
  auto e = crypto::encrypt_with_key(*copy, "in flight");
  ASSERT_TRUE(e.ok());
  // Decrypting with the original key shows that the lock neither wiped nor changed the copy.
  EXPECT_EQ(*crypto::decrypt_with_key(kSlotKey, *e), "in flight");
}

}  // namespace
