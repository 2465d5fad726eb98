/*
 * Tests the reading and verifying of minisign keys and signatures, with the test signer first and
 * then against the `minisign` program in both directions. A key or signature is passed as base64
 * of a whole file, and that file holds base64 lines of its own. The helpers therefore split a
 * signature into lines, change one and encode it again, so that a test can break the key id, the
 * file's signature or the trusted comment separately. The exact error text then shows which check
 * refused it.
 */
#include <gtest/gtest.h>

#include "quillmere/testing/sandbox.h"
#include "quillmere/text/base64.h"
#include "quillmere/update_signer/signer.h"
#include "quillmere/updater/minisign.h"

namespace quillmere::updater {
namespace {

using testing::MinisignKey;
using testing::SignatureForm;

// Stops at the first step that fails and hands on its error, so the text tells a bad key from a
// bad signature or a failed match. On success it answers the trusted comment.
Result<std::string> check(const std::string& pubkey_setting, const std::string& signature, std::string_view data) {
  auto key = read_public_key(pubkey_setting);
  if (!key) return fail(key.error());
  auto sig = read_signature(signature);
  if (!sig) return fail(sig.error());
  return verify_minisign(*key, *sig, data);
}

// The signature file's lines, to change one and encode the file again.
std::vector<std::string> signature_lines(const std::string& encoded) {
  // Relies on every line, the last one too, ending in a line feed, since `nl + 1` is taken as the
  // start of the next line.
  std::vector<std::string> lines;
  std::string file = *text::base64_decode(encoded);
  for (std::size_t at = 0; at < file.size();) {
    auto nl = file.find('\n', at);
    lines.push_back(file.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The reverse of `signature_lines`: each line gets its line feed back, so unchanged lines give the
// same file again.
std::string encode_lines(const std::vector<std::string>& lines) {
  std::string file;
  for (const auto& l : lines) file += l + "\n";
  return text::base64_encode(file);
}

// Flips one bit of the decoded bytes of a base64 line.
std::string flip_in_line(const std::string& line, std::size_t byte) {
  std::string raw = *text::base64_decode(line);
  raw[byte] = static_cast<char>(raw[byte] ^ 0x01);
  return text::base64_encode(raw);
}

// The length is given because the zero byte inside would otherwise end the string early; 21 counts
// the 20 written bytes and the literal's closing zero. The literal is split after `\x7f` because
// the E would be read as another hex digit.
const std::string kRelease = std::string("\x7f" "ELF release bytes\0\xff", 21);

TEST(MinisignTest, VerifiesBothFormsAndAnswersTheTrustedComment) {
  const auto key = MinisignKey::generate();
  for (auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
    auto comment = check(key.public_key_setting(), key.sign(kRelease, "timestamp:1\tversion:0.2.0", form), kRelease);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, "timestamp:1\tversion:0.2.0");
    EXPECT_EQ(read_signature(key.sign(kRelease, "c", form))->prehashed, form == SignatureForm::Prehashed);
  }
}

// Every case is well formed, so it gets past the readers and is refused by the verification
// itself.
TEST(MinisignTest, RefusesWhatWasNotSignedByTheKeyOverTheseBytes) {
  const auto key = MinisignKey::generate();
  const auto other = MinisignKey::generate();
  const std::string good = key.sign(kRelease, "version:0.2.0");
  auto lines = signature_lines(good);

  std::string changed = kRelease;
  // Turns the "r" of "release" into "R" and leaves the length alone.
  changed[5] = static_cast<char>(changed[5] ^ 0x20);

  auto forged_comment = lines;
  // The file's own signature still holds here. Only the second signature, on the last line, covers
  // the comment and can expose the edit.
  forged_comment[2] = "trusted comment: version:9.9.9";
  auto bad_signature = lines;
  // The decoded line has two algorithm bytes, eight bytes of key id and then the signature, so
  // byte 20 lies in the signature and the id still matches. The comment's signature covers these
  // bytes as well, so the expected text also shows that the file's signature is judged first.
  bad_signature[1] = flip_in_line(lines[1], 20);
  auto bad_global = lines;
  bad_global[3] = flip_in_line(lines[3], 0);
  // The other key's signature carrying this key's id: only the math can tell.
  auto other_lines = signature_lines(other.sign(kRelease, "version:0.2.0"));
  auto borrowed_id = signature_lines(good);
  borrowed_id[1] = other_lines[1];
  {
    std::string raw = *text::base64_decode(borrowed_id[1]);
    // Writes this key's id over bytes 2 to 9, so the comparison of ids passes and the signature
    // itself has to fail.
    raw.replace(2, 8, reinterpret_cast<const char*>(key.key_id().data()), 8);
    borrowed_id[1] = text::base64_encode(raw);
  }

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another key", other.sign(kRelease, "version:0.2.0"), kRelease,
       "The update was signed with another key (key id " + key_id_hex(other.key_id()) + ", but the updater's key is " +
           key_id_hex(key.key_id()) + ")."},
      {"a changed byte", good, changed, "The update's signature doesn't match the downloaded file."},
      {"a cut download", good, kRelease.substr(0, 20), "The update's signature doesn't match the downloaded file."},
      {"a changed signature", encode_lines(bad_signature), kRelease,
       "The update's signature doesn't match the downloaded file."},
      {"another key's signature under this id", encode_lines(borrowed_id), kRelease,
       "The update's signature doesn't match the downloaded file."},
      {"an edited trusted comment", encode_lines(forged_comment), kRelease,
       "The trusted comment of the update's signature doesn't match its signature."},
      {"a changed comment signature", encode_lines(bad_global), kRelease,
       "The trusted comment of the update's signature doesn't match its signature."},
  };
  for (const auto& c : cases) {
    auto result = check(key.public_key_setting(), c.signature, c.data);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST(MinisignTest, ReadsOnlyWellFormedKeysAndSignatures) {
  const auto key = MinisignKey::generate();
  const std::string key_file = key.public_key_file();
  // Takes the second line without its line feed: the 2 stands for the line feed that ends the
  // first line and the one that ends the file.
  const std::string key_line = key_file.substr(key_file.find('\n') + 1, key_file.size() - key_file.find('\n') - 2);
  std::string ed_line = *text::base64_decode(key_line);
  ed_line[1] = 'X';

  EXPECT_TRUE(read_public_key(key.public_key_setting()));
  EXPECT_TRUE(read_public_key(text::base64_encode(key_file.substr(0, key_file.size() - 1))));  // no final line end
  EXPECT_EQ(key.public_key_setting().size(), 152u);
  // In turn: nothing at all, text that isn't base64, a key without its comment line, a key line
  // short of four characters, a changed algorithm byte, and a file with one line too many.
  for (const std::string& bad : {std::string(""), std::string("not base64!"), text::base64_encode(key_line),
                                 text::base64_encode("untrusted comment: x\n" + key_line.substr(4) + "\n"),
                                 text::base64_encode("untrusted comment: x\n" + text::base64_encode(ed_line) + "\n"),
                                 text::base64_encode(key_file + key_line + "\n")}) {
    auto read = read_public_key(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_TRUE(read.error().starts_with("The updater's public key can't be read: ")) << read.error();
  }

  auto lines = signature_lines(key.sign(kRelease, "version:1.0.0"));
  auto crlf = lines;
  // Files saved with Windows line ends must still be readable.
  for (auto& l : crlf) l += "\r";
  EXPECT_TRUE(read_signature(encode_lines(crlf)));
  auto no_trusted = lines;
  no_trusted[2] = "version:1.0.0";
  auto short_sig = lines;
  // Keeps 70 of the 74 decoded bytes, so the line is valid base64 but too short for a signature.
  short_sig[1] = text::base64_encode(text::base64_decode(lines[1])->substr(0, 70));
  auto other_alg = lines;
  {
    std::string raw = *text::base64_decode(lines[1]);
    raw[0] = 'X';
    other_alg[1] = text::base64_encode(raw);
  }
  for (const std::string& bad : {std::string("%%%"), text::base64_encode("untrusted comment: x\n"),
                                 encode_lines(no_trusted), encode_lines(short_sig), encode_lines(other_alg),
                                 encode_lines({lines[0], lines[1], lines[2]})}) {
    auto read = read_signature(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_TRUE(read.error().starts_with("The update's signature can't be read: ")) << read.error();
  }
}

// The field counts only at the start of the comment or after white space, and its value ends at
// the next white space. So "myversion:2" and "file:version:1.0.0" don't count. A bare "version:"
// answers an empty string, which differs from having no field.
TEST(MinisignTest, SignedVersionIsTheVersionField) {
  EXPECT_EQ(signed_version("version:1.2.3"), "1.2.3");
  EXPECT_EQ(signed_version("timestamp:1700000000\tfile:quillmere\tversion:0.2.0-rc.1"), "0.2.0-rc.1");
  EXPECT_EQ(signed_version("file:x version:2.0.0 extra"), "2.0.0");
  EXPECT_EQ(signed_version("version:"), "");
  EXPECT_EQ(signed_version("timestamp:1700000000\tfile:quillmere"), std::nullopt);
  EXPECT_EQ(signed_version("file:version:1.0.0 myversion:2"), std::nullopt);
  EXPECT_EQ(signed_version(""), std::nullopt);
}

// Debian's minisign and this verifier agree in both directions.
class MinisignDifferentialTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a machine without the tool reports a
  // failure and doesn't skip the test.
  void SetUp() override {
    auto probe = testing::run_command({"minisign", "-v"});
    ASSERT_EQ(probe.exit_code, 0) << "minisign is needed (scripts/setup.sh installs it): " << probe.out;
    testing::write_text(dir / "release.bin", kRelease);
  }
  // The tool writes plain files, while the readers under test expect the whole file in base64.
  std::string encoded(const std::string& name) { return text::base64_encode(testing::read_text(dir / name)); }
  testing::TempDir dir;
};

TEST_F(MinisignDifferentialTest, ItsSignaturesVerifyWithOurs) {
  // `-W` makes a key without a password, so neither this call nor the signing below waits for
  // input.
  auto made = testing::run_command({"minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec"}, dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.out;
  for (bool legacy : {false, true}) {
    std::vector<std::string> argv = {"minisign", "-S", "-s", "key.sec", "-m", "release.bin", "-t", "version:0.2.0"};
    if (legacy) argv.push_back("-l");
    auto signed_ = testing::run_command(argv, dir.path());
    ASSERT_EQ(signed_.exit_code, 0) << signed_.out;
    // Both rounds write the same signature file, so it has to be read again after each signing.
    auto sig = read_signature(encoded("release.bin.minisig"));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    auto comment = check(encoded("key.pub"), encoded("release.bin.minisig"), kRelease);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(signed_version(*comment), "0.2.0");
    EXPECT_FALSE(check(encoded("key.pub"), encoded("release.bin.minisig"), kRelease + "x"));
  }
}

TEST_F(MinisignDifferentialTest, OurSignaturesVerifyWithIt) {
  const auto key = MinisignKey::generate();
  testing::write_text(dir / "key.pub", key.public_key_file());
  for (auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
    // `sign_file` gives the plain file and not its base64 form. The tool looks for it under the
    // release's name with ".minisig" added.
    testing::write_text(dir / "release.bin.minisig", key.sign_file(kRelease, "timestamp:1\tversion:0.2.0", form));
    auto verified = testing::run_command({"minisign", "-V", "-p", "key.pub", "-m", "release.bin"}, dir.path());
    EXPECT_EQ(verified.exit_code, 0) << verified.out;
    EXPECT_NE(verified.out.find("Trusted comment: timestamp:1\tversion:0.2.0"), std::string::npos) << verified.out;
  }
  // And it refuses what ours refuses.
  testing::write_text(dir / "release.bin.minisig", MinisignKey::generate().sign_file(kRelease, "version:0.2.0"));
  // The signature now comes from a new key while key.pub still holds the first one, so the tool
  // must refuse it.
  EXPECT_NE(testing::run_command({"minisign", "-V", "-p", "key.pub", "-m", "release.bin"}, dir.path()).exit_code, 0);
}

}  // namespace
}  // namespace quillmere::updater
