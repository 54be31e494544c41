/*
 * Checks which file names are accepted for a vault, how vault files and an older raw key file are
 * found, read and removed, and how a password is derived from a directory and a machine id. The
 * tests that create files do so in a temporary directory of their own. The name refusals and the
 * password tests pass paths that are never created. Errors are compared by their exact text, so a
 * change of wording in the tested functions shows up here.
 */
#include "crypto/vault_files.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Replaces former content, and the stream closes at the end of the statement, so the bytes are in
// the file before the next call reads it. The parent directory must exist.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// GoogleTest builds a new fixture for each test, so no file passes from one test to the next.
class VaultFiles : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  const fs::path& dir() { return dir_.path(); }
};

struct NameCase {
  const char* name;
  std::string filename;
};

class VaultFilename : public ::testing::TestWithParam<NameCase> {};

// The three functions must give the same refusal.
TEST_P(VaultFilename, IsRefusedBeforeTheFileSystemIsTouched) {
  // A directory that does not exist: a refused name must not get that far.
  const fs::path nowhere = "/nonexistent/pembrix";
  const std::string& filename = GetParam().filename;
  EXPECT_EQ(crypto::check_vault_filename(filename).error(), "Invalid vault filename");
  EXPECT_EQ(crypto::vault_file_exists(nowhere, filename).error(), "Invalid vault filename");
  EXPECT_EQ(crypto::delete_vault_file(nowhere, filename).error(), "Invalid vault filename");
}

// The comparison is exact. "./vault.hold" would lead to an accepted file and is still refused, as
// are other files of the application such as the database and the old key file.
INSTANTIATE_TEST_SUITE_P(Names, VaultFilename,
                         ::testing::Values(NameCase{"UpperCase", "Vault.hold"},
                                           NameCase{"TrailingBlank", "vault.hold "},
                                           NameCase{"DotSlash", "./vault.hold"},
                                           NameCase{"Parent", "../vault.hold"},
                                           NameCase{"SubFolder", "sub/vault-password.hold"},
                                           NameCase{"UpperCaseExtension", "vault-password.HOLD"},
                                           NameCase{"ShortExtension", "vault-biometric.hol"},
                                           NameCase{"Empty", ""},
                                           NameCase{"LegacyKeyFile", ".encryption_key"},
                                           NameCase{"Database", "invoice.db"},
                                           NameCase{"NonAscii", "vault.hol\xc3\xa4"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VaultFiles, AcceptsTheThreeVaultNames) {
  for (const char* name : {"vault.hold", "vault-password.hold", "vault-biometric.hold"}) {
    EXPECT_TRUE(crypto::check_vault_filename(name).ok()) << name;
    auto exists = crypto::vault_file_exists(dir(), name);
    // An absent file is a successful answer of false, so the status has to be checked before the
    // value.
    ASSERT_TRUE(exists.ok());
    EXPECT_FALSE(*exists);
  }
}

TEST_F(VaultFiles, VaultExistsWhenAnyOfTheThreeIsThere) {
  EXPECT_FALSE(crypto::vault_exists(dir()));
  for (const char* name : {"vault.hold", "vault-password.hold", "vault-biometric.hold"}) {
    write(dir() / name, "x");
    EXPECT_TRUE(crypto::vault_exists(dir())) << name;
    EXPECT_TRUE(*crypto::vault_file_exists(dir(), name));
    // Removing the file at the end of each round leaves the next name alone in the directory,
    // which proves that each of the three is enough by itself.
    ASSERT_TRUE(crypto::delete_vault_file(dir(), name).ok());
    EXPECT_FALSE(crypto::vault_exists(dir())) << name;
  }
}

TEST_F(VaultFiles, DeletingAnAbsentFileTwiceSucceeds) {
  write(dir() / "vault-password.hold", "x");
  EXPECT_TRUE(crypto::delete_vault_file(dir(), "vault-password.hold").ok());
  // The second call finds nothing to remove and still succeeds, so a caller may repeat a deletion.
  EXPECT_TRUE(crypto::delete_vault_file(dir(), "vault-password.hold").ok());
  EXPECT_FALSE(fs::exists(dir() / "vault-password.hold"));
}

TEST_F(VaultFiles, RefusedRemovalGivesTheSystemText) {
  // Something that is not a file under a vault name: the system refuses to
  // unlink it, also for root.
  fs::create_directories(dir() / "vault.hold" / "inside");
  auto s = crypto::delete_vault_file(dir(), "vault.hold");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Is a directory");
  // The directory must still be there: a recursive removal would have succeeded and taken its
  // contents along.
  EXPECT_TRUE(fs::exists(dir() / "vault.hold"));
}

TEST_F(VaultFiles, LegacyKeyOfThirtyTwoZeroBytesReadsAsBase64) {
  EXPECT_FALSE(crypto::old_key_exists(dir()));
  // Absence has a text of its own, unlike a failed read, which passes on the system's text.
  EXPECT_EQ(crypto::read_old_key(dir()).error(), "Old key file does not exist");
  write(dir() / ".encryption_key", std::string(32, '\0'));
  EXPECT_TRUE(crypto::old_key_exists(dir()));
  auto key = crypto::read_old_key(dir());
  ASSERT_TRUE(key.ok()) << key.error();
  // 32 bytes are 256 bits, which need 43 symbols of six bits and one padding character.
  EXPECT_EQ(*key, std::string(43, 'A') + "=");
}

TEST_F(VaultFiles, LegacyKeyOfAnotherLengthIsInvalid) {
  for (std::size_t len : {0u, 31u, 33u, 64u}) {
    write(dir() / ".encryption_key", std::string(len, '\x05'));
    // Existence looks at presence alone, even for a file of no bytes. The length is judged on
    // reading.
    EXPECT_TRUE(crypto::old_key_exists(dir()));
    EXPECT_EQ(crypto::read_old_key(dir()).error(), "Invalid old key file") << len;
  }
}

TEST_F(VaultFiles, LegacyKeyThatCannotBeReadGivesTheSystemText) {
  // A directory under that name makes the read fail for root as well, which removing the read
  // permission would not.
  fs::create_directory(dir() / ".encryption_key");
  EXPECT_EQ(crypto::read_old_key(dir()).error(), "Is a directory");
}

TEST_F(VaultFiles, DeleteOldKeyRemovesItAndToleratesAbsence) {
  write(dir() / ".encryption_key", std::string(32, '\x01'));
  EXPECT_TRUE(crypto::delete_old_key(dir()).ok());
  EXPECT_FALSE(crypto::old_key_exists(dir()));
  EXPECT_TRUE(crypto::delete_old_key(dir()).ok());
}

TEST_F(VaultFiles, MachineIdComesFromTheFirstReadableFile) {
  write(dir() / "second", "feedface\n");
  // The missing file is passed over, and the content comes back with its newline.
  EXPECT_EQ(crypto::read_machine_id({dir() / "missing", dir() / "second"}), "feedface\n");
  write(dir() / "first", "0123\n");
  // The order of the list decides, although "first" was written later.
  EXPECT_EQ(crypto::read_machine_id({dir() / "first", dir() / "second"}), "0123\n");
  // With nothing readable the answer is an empty string and not an error.
  EXPECT_EQ(crypto::read_machine_id({dir() / "missing", dir() / "gone"}), "");
}

// Expected values: base64(sha256(dir + machine id + label)) computed with
// Python's hashlib.
TEST(MachineBoundPassword, HashesDirectoryMachineIdAndLabel) {
  const fs::path dir = "/home/ada/.local/share/com.pembrix.invoice";
  // The newline after the machine id is hashed with it. Trimming it would change the derived
  // password.
  EXPECT_EQ(crypto::machine_bound_vault_password(dir, "0123456789abcdef0123456789abcdef\n"),
            "4BCBwEqKzDfJMWrhpBzSmggWivEUtxqvajUovYWa8D8=");
  // An empty machine id still gives a password, made from the directory and the label.
  EXPECT_EQ(crypto::machine_bound_vault_password(dir, ""),
            "DKbhda0JsszYw9U8RG762qkbYd6ZvRMN/M3AaDBszug=");
}

TEST(MachineBoundPassword, InvalidPathBytesBecomeReplacementCharacters) {
  // The byte 0xff cannot occur in UTF-8. The literal is split after it because b is a hex digit.
  EXPECT_EQ(crypto::machine_bound_vault_password("/home/b\xff" "b/x", "id"),
            "I6styC3kT5ueHbNxeXV6Ak1UVhUbwfkmuK+xKw8Vf60=");
}

TEST(MachineBoundPassword, DiffersWhenTheDirectoryMoves) {
  const auto a = crypto::machine_bound_vault_password("/home/a/data", "m");
  EXPECT_EQ(a, crypto::machine_bound_vault_password("/home/a/data", "m"));
  // Directory and machine id each change the result on their own.
  EXPECT_NE(a, crypto::machine_bound_vault_password("/home/b/data", "m"));
  EXPECT_NE(a, crypto::machine_bound_vault_password("/home/a/data", "n"));
  // A SHA-256 digest has 32 bytes, hence 44 Base64 characters.
  EXPECT_EQ(a.size(), 44u);
}

}  // namespace
