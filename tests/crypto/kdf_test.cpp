// Argon2id known answers. The expected outputs were computed with the
// reference command-line tool (Debian package "argon2"), for example:
//   printf %s 'correct horse battery staple' |
//     argon2 marmots-tealeaf-bow-pickle -id -v 13 -k 19456 -t 2 -p 1 -l 32 -r
#include "crypto/kdf.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "wire/base64.h"
#include "crypto/key_slot.h"

namespace {

std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The two outputs have different forms. The encryption key is 32 raw bytes, shown here as hex,
// while the vault key is 32 Base64 characters used as they stand, which carry 24 bytes of the
// hash.
struct KnownAnswer {
  const char* name;
  std::string password;
  std::string encryption_key_hex;  // Argon2id with the data-encryption salt
  std::string vault_key;           // first 32 characters of unpadded Base64, vault salt
};

// The second password is given as UTF-8 bytes, so the answers also fix the encoding that is
// hashed. Its literal is split so that the e is not taken into the hex escape.
const KnownAnswer kAnswers[] = {
    {"Ascii", "correct horse battery staple",
     "6c098edac5f31db138adde49d526dc2130e84caa3b099e5ad9329c26954d7ff3",
     "+q1QjIIjlH0iErZeFvFbdUW+qxawb96w"},
    {"Umlauts", "Gr\xc3\xbc\xc3\x9f" "e 123",
     "373b21231dfbe752cc40c6b90c116615fc24b6d32963e208fbc264f20b5919ff",
     "TqAxGXSOUkv99wdmj8la4mnWMaPJR/b5"},
};

class Argon2KnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(Argon2KnownAnswer, DataEncryptionKeyMatchesReferenceTool) {
  auto key = crypto::derive_encryption_key(GetParam().password);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(hex(key->data(), key->size()), GetParam().encryption_key_hex);
}

TEST_P(Argon2KnownAnswer, DeriveAndSetStoresThatKey) {
  // Starts from an empty slot, so the key read back below can only come from the call under test.
  crypto::lock_vault();
  ASSERT_TRUE(crypto::derive_and_set_encryption_key(GetParam().password).ok());
  auto key = crypto::current_key();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(hex(key->data(), key->size()), GetParam().encryption_key_hex);
  crypto::lock_vault();
}

TEST_P(Argon2KnownAnswer, VaultSnapshotKeyMatchesReferenceTool) {
  auto key = crypto::hash_vault_password(GetParam().password);
  ASSERT_TRUE(key.ok()) << key.error();
  // The key bytes are themselves Base64 characters, so they are compared as text without decoding.
  EXPECT_EQ(std::string(key->begin(), key->end()), GetParam().vault_key);
}

INSTANTIATE_TEST_SUITE_P(Passwords, Argon2KnownAnswer, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VaultPasswordHash, IsDeterministicAndUsesOnlyTheBase64Alphabet) {
  auto a = crypto::hash_vault_password("hunter22");
  auto b = crypto::hash_vault_password("hunter22");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The padding sign is not in the alphabet, so a padded result would fail here too.
  for (std::uint8_t c : *a) EXPECT_NE(alphabet.find(static_cast<char>(c)), std::string::npos);
}

// Neither derivation sets a minimum password length.
TEST(VaultPasswordHash, TheEmptyPasswordHasAKeyToo) {
  EXPECT_TRUE(crypto::hash_vault_password("").ok());
  EXPECT_TRUE(crypto::derive_encryption_key("").ok());
}

TEST(VaultPasswordHash, PluginFormThrowsNothingForOrdinaryPasswords) {
  auto hasher = crypto::vault_password_hasher();
  // The hasher hands back the key itself and no status, so a failure could only show as an
  // exception, which would fail this test. The value is that of the first known answer.
  auto key = hasher("correct horse battery staple");
  EXPECT_EQ(std::string(key.begin(), key.end()), "+q1QjIIjlH0iErZeFvFbdUW+qxawb96w");
}

TEST(Argon2, AnUndecodableSaltIsASaltError) {
  // The blank and the exclamation mark are not Base64 symbols, so the salt already fails at
  // decoding. The check below fixes just the start of the message and leaves the decoder's detail
  // open.
  auto key = crypto::argon2id_derive("pw", "not a salt!");
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().rfind("Failed to create salt: ", 0), 0u) << key.error();
}

TEST(Argon2, ASaltTooShortForArgon2IsAHashingError) {
  // This salt decodes well, but to three bytes, and Argon2 demands at least eight. The error
  // therefore comes from the hashing step.
  auto key = crypto::argon2id_derive("pw", wire::base64_encode_unpadded("abc"));
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), "Failed to hash password: Salt is too short");
}

// The same comparison against the installed tool, for a password chosen here.
TEST(Argon2, AgreesWithTheReferenceToolWhenInstalled) {
  if (!std::filesystem::exists("/usr/bin/argon2")) GTEST_SKIP() << "argon2 tool not installed";
  const std::string password = "Pembrix 0.1.7 / test";
  auto run = [&](const char* salt) {
    // printf %s adds no newline, which would otherwise be hashed with the password. The single
    // quotes keep the blanks together, so the password must not contain a single quote itself.
    std::string cmd = "printf %s '" + password + "' | /usr/bin/argon2 " + salt +
                      " -id -v 13 -k 19456 -t 2 -p 1 -l 32 -r";
    std::string out;
    // If the tool cannot be started, out stays empty and the comparison fails instead of being
    // skipped.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[128];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  auto key = crypto::derive_encryption_key(password);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(hex(key->data(), key->size()), run("marmots-tealeaf-bow-pickle"));
}

}  // namespace
