/*
 * Tests for the minisign reader and verifier against key pairs and signatures made by the minisign
 * tool. read_public_key turns the Base64 key setting into a PublicKey. verify_file checks a
 * package against a Base64 signature file with that key and returns the signature's trusted
 * comment, or an error text. Each test gets a package file in its own folder, while the two key
 * pairs are made once for the whole suite.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "update/fixtures.hpp"

namespace zelvo::update {
namespace {

using test::update_fixtures::base64;
using test::update_fixtures::KeyPair;

// Making a key pair runs an external process, so "ours" and "theirs" are made once per suite. They
// are deleted in the reverse order of creation, so the folder is removed last.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempDir();
    ours_ = new KeyPair(folder_->path() / "ours");
    theirs_ = new KeyPair(folder_->path() / "theirs");
  }
  static void TearDownTestSuite() {
    delete theirs_;
    delete ours_;
    delete folder_;
  }

  // A key that does not read is reported through EXPECT, and an empty PublicKey is returned so
  // that the test goes on to fail on verification.
  PublicKey our_key() const {
    auto key = read_public_key(ours_->public_key());
    EXPECT_TRUE(key) << key.error();
    return key.value_or(PublicKey{});
  }

  // A package file of its own for each test: signing writes beside it.
  std::filesystem::path package(std::string_view content) {
    // Signing writes package.zip.minisig next to this file, so each test's dir_ keeps signature
    // files apart.
    const auto file = dir_.path() / "package.zip";
    test::write_file(file, content);
    return file;
  }

  static test::TempDir* folder_;
  static KeyPair* ours_;
  static KeyPair* theirs_;
  test::TempDir dir_;
};

test::TempDir* Minisign::folder_ = nullptr;
KeyPair* Minisign::ours_ = nullptr;
KeyPair* Minisign::theirs_ = nullptr;

TEST_F(Minisign, PublicKeySettingIsTheBase64OfThe113ByteKeyFile) {
  // 113 bytes of key file give ceil(113 / 3) × 4 = 38 × 4 = 152 Base64 characters. The
  // 24-character prefix covers the first 18 bytes, which the test expects to be the same for any
  // key.
  EXPECT_EQ(ours_->public_key().size(), 152U);
  EXPECT_TRUE(ours_->public_key().starts_with("dW50cnVzdGVkIGNvbW1lbnQ6"));
}

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheKeysOwner) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // 300003 bytes, signed both ways; a successful verification returns the trusted comment given
    // to minisign.
    const auto file = package(std::string(300'000, 'z') + "end");
    const auto signature = ours_->sign(file, legacy, "timestamp:1 file:package.zip");
    const auto verified = verify_file(our_key(), signature, file);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, "timestamp:1 file:package.zip");
  }
}

TEST_F(Minisign, RefusesWhatTheKeysOwnerDidNotSign) {
  const std::string content = "PK\x03\x04 the package";
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto file = package(content);
    const auto signature = ours_->sign(file, legacy);
    const auto other_signature = theirs_->sign(file, legacy);

    // A package changed after signing: one byte, or cut short.
    test::write_file(file, content.substr(0, content.size() - 1) + "X");
    EXPECT_EQ(verify_file(our_key(), signature, file).error(), "the package's signature does not verify");
    test::write_file(file, content.substr(0, 10));
    EXPECT_EQ(verify_file(our_key(), signature, file).error(), "the package's signature does not verify");
    test::write_file(file, content);
    EXPECT_TRUE(verify_file(our_key(), signature, file));

    // Another key's signature of the very same bytes.
    EXPECT_TRUE(verify_file(our_key(), other_signature, file)
                    .error()
                    .starts_with("the package is signed with another key"));
  }
}

TEST_F(Minisign, TheTrustedCommentCannotBeChanged) {
  const auto file = package("content");
  (void)ours_->sign(file, false, "version 0.13.0");
  auto text = test::read_file(file.string() + ".minisig");
  const auto at = text.find("version 0.13.0");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "version 0.13.0". The replacement is just as long, so the file keeps its
  // shape and only the trusted-comment check can fail.
  text.replace(at, 14, "version 9.99.0");
  EXPECT_EQ(verify_file(our_key(), base64(text), file).error(),
            "the signature's trusted comment does not verify");
}

TEST_F(Minisign, RefusesTextsThatAreNotMinisignFiles) {
  const auto file = package("content");
  const auto good = test::read_file(folder_->path() / "ours" / "key.pub");
  // Not Base64, a comment line alone, a comment with a too-short key line, two key files joined,
  // and a key file not encoded as Base64 are all refused with the same message.
  for (const std::string& key : {std::string("not base64!"), base64("untrusted comment: x\n"),
                                 base64("untrusted comment: x\nRWQ=\n"), base64(good + good), good}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(read_public_key(key).error(), "the update public key is not a minisign public key");
  }
  (void)ours_->sign(file);
  const auto text = test::read_file(file.string() + ".minisig");
  // rfind starts at size - 2 to skip the final newline, so the cut keeps every line except the
  // last.
  const auto lines_without_last = text.substr(0, text.rfind('\n', text.size() - 2) + 1);
  for (const std::string& signature : {std::string("%%%"), base64(""), base64(lines_without_last),
                                       base64("trusted comment: " + text), text}) {
    SCOPED_TRACE(signature);
    EXPECT_EQ(verify_file(our_key(), signature, file).error(),
              "the package's signature is not a minisign signature");
  }
}

// libsodium reads the bytes 0x80 to 0xFF as "/": a text holding them is no Base64, even where it
// decodes to what the key's owner signed. The untrusted comments are free to change, and "??????"
// puts a "/" into the Base64 of the whole file wherever it starts.
TEST_F(Minisign, RefusesTextsWithBytesOutsideTheBase64Alphabet) {
  const auto file = package("content");
  (void)ours_->sign(file);
  // Both untrusted comments are replaced with the same text, and both must still be accepted. Any
  // refusal below then comes from the byte that was changed.
  auto key_file = test::read_file(folder_->path() / "ours" / "key.pub");
  key_file.replace(0, key_file.find('\n'), "untrusted comment: ??????");
  auto signature_file = test::read_file(file.string() + ".minisig");
  signature_file.replace(0, signature_file.find('\n'), "untrusted comment: ??????");
  // The starts of the key line, the signature line and the last (global) signature line, used as
  // offsets by in_line.
  const auto key_line = key_file.find('\n') + 1;
  const auto signature_line = signature_file.find('\n') + 1;
  const auto global_line = signature_file.rfind('\n', signature_file.size() - 2) + 1;
  ASSERT_TRUE(read_public_key(base64(key_file)));
  ASSERT_TRUE(verify_file(our_key(), base64(signature_file), file));

  // The first "/" of a text, or the character at `at`, changed to `byte`.
  const auto changed = [](std::string text, char byte, std::size_t at = std::string::npos) {
    if (at == std::string::npos) {
      at = text.find('/');
      EXPECT_NE(at, std::string::npos) << text;
    }
    text.at(at) = byte;
    return text;
  };
  // The character `offset` places into a line's Base64 changed to `byte`.
  const auto in_line = [](std::string text, std::size_t line, std::size_t offset, char byte) {
    text.at(line + offset) = byte;
    return text;
  };
  const struct {
    const char* name;
    std::string key;
    std::string signature;
  } cases[] = {
      {"\\xFF for a \"/\" of the whole file", changed(base64(key_file), '\xFF'),
       changed(base64(signature_file), '\xFF')},
      {"\\x80 for a \"/\" of the whole file", changed(base64(key_file), '\x80'),
       changed(base64(signature_file), '\x80')},
      {"\\xC3 in the key id", base64(in_line(key_file, key_line, 6, '\xC3')),
       base64(in_line(signature_file, signature_line, 6, '\xC3'))},
      {"\\xAF in the key and the global signature", base64(in_line(key_file, key_line, 30, '\xAF')),
       base64(in_line(signature_file, global_line, 30, '\xAF'))},
      {"a space", changed(base64(key_file), ' ', 20), changed(base64(signature_file), ' ', 20)},
      {"\"=\" inside", changed(base64(key_file), '=', 20), changed(base64(signature_file), '=', 20)},
      {"three \"=\"", base64(key_file) + "===", base64(signature_file) + "==="},
  };
  // "accepted" stands in for the error text when a value comes back, so an acceptance shows up in
  // the failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = read_public_key(c.key);
    EXPECT_EQ(key ? "accepted" : key.error(), "the update public key is not a minisign public key");
    const auto verified = verify_file(our_key(), c.signature, file);
    EXPECT_EQ(verified ? "accepted: " + *verified : verified.error(),
              "the package's signature is not a minisign signature");
  }
}

}  // namespace
}  // namespace zelvo::update
