/*
 * Seals a small vault under a 32-byte key, opens the resulting string again and compares the
 * contents, then checks how a wrong key or a damaged string is refused. The helpers build key and
 * contents anew on each call, so the tests share no state. The damage cases run through one
 * parametrized test: it seals a fresh vault, applies one edit to the string and expects one of two
 * error texts.
 */
#include "crypto/vault_snapshot.h"

#include <gtest/gtest.h>

namespace {

crypto::GuardedBuffer key_of(char fill) {
  std::string k(32, fill);
  return std::move(crypto::GuardedBuffer::create(reinterpret_cast<const std::uint8_t*>(k.data()), 32)).value();
}

crypto::SecretBytes bytes(std::string_view s) { return crypto::SecretBytes(s.begin(), s.end()); }

crypto::VaultContents sample() {
  crypto::VaultContents c;
  // The byte 0xE4 followed by "s" is not valid UTF-8, so this record survives only if values are
  // kept as raw bytes.
  c.clients["auth"].records["user_password"] = bytes("p\xe4ssword");
  c.clients["auth"].records["empty"] = bytes("");
  // Indexing alone inserts the client, which gives the round trip a client without records.
  c.clients["other"];
  return c;
}

TEST(VaultSnapshot, RoundTripsClientsAndRecords) {
  auto key = key_of('k');
  auto file = crypto::seal_vault(sample(), key);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->substr(0, 8), "PBXVAULT");
  auto back = crypto::open_vault(*file, key);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->clients.size(), 2u);
  EXPECT_EQ(back->clients["auth"].records["user_password"], bytes("p\xe4ssword"));
  EXPECT_TRUE(back->clients["auth"].records["empty"].empty());
  EXPECT_TRUE(back->clients["other"].records.empty());
}

TEST(VaultSnapshot, EmptySnapshotRoundTrips) {
  auto key = key_of('k');
  auto back = crypto::open_vault(*crypto::seal_vault({}, key), key);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->clients.empty());
}

TEST(VaultSnapshot, TwoSealsOfOneSnapshotDiffer) {
  auto key = key_of('k');
  // Key and contents are equal here, so a seal that reused its nonce would give the same string
  // twice.
  EXPECT_NE(*crypto::seal_vault(sample(), key), *crypto::seal_vault(sample(), key));
}

struct DamageCase {
  const char* name;
  void (*damage)(std::string&);
  std::string error;
};

class VaultSnapshotDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(VaultSnapshotDamage, IsRefused) {
  auto key = key_of('k');
  std::string file = *crypto::seal_vault(sample(), key);
  GetParam().damage(file);
  auto back = crypto::open_vault(file, key);
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error(), GetParam().error);
}

// Bytes 0 to 7 hold the PBXVAULT mark and byte 8 the version. Cases that keep these nine bytes get
// the password message, even HeaderOnly with nothing after them; cases that change or lose them
// get the format message.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultSnapshotDamage,
    ::testing::Values(
        DamageCase{"FlippedBodyByte", [](std::string& f) { f[40] ^= 1; },
                   "invalid password or corrupted file"},
        DamageCase{"FlippedNonce", [](std::string& f) { f[10] ^= 1; },
                   "invalid password or corrupted file"},
        DamageCase{"CutShort", [](std::string& f) { f.resize(f.size() - 1); },
                   "invalid password or corrupted file"},
        DamageCase{"HeaderOnly", [](std::string& f) { f.resize(9); },
                   "invalid password or corrupted file"},
        DamageCase{"OtherVersion", [](std::string& f) { f[8] = 2; }, "unsupported file format"},
        DamageCase{"NotAVault", [](std::string& f) { f = "{\"json\": true}"; },
                   "unsupported file format"},
        DamageCase{"Empty", [](std::string& f) { f.clear(); }, "unsupported file format"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VaultSnapshot, AnotherKeyDoesNotOpenIt) {
  auto file = crypto::seal_vault(sample(), key_of('a'));
  auto back = crypto::open_vault(*file, key_of('b'));
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error(), "invalid password or corrupted file");
}

}  // namespace
