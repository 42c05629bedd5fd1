/*
 * Checks the minisign verifier against signatures made by the real minisign tool. The fixture
 * makes two password-less key pairs and a package file for each test. The tests sign the package
 * in the prehashed or the plain form, parse the key and the .minisig text, then call verify on
 * bytes in memory or verify_file on the path. Each refusal test changes one thing (a file byte,
 * the key, the trusted comment line or the algorithm label) and expects failure, often with an
 * exact message. Tables of malformed texts must fail to parse, and a last test pins how
 * key_id_text prints an id.
 */
#include "shell/minisign.hpp"

#include "shell/minisign_tool.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::shell;
using zv::testing::MinisignKeys;
using zv::testing::SignatureForm;

namespace {

// A view over the string's own bytes with no copy, so it is valid only while `s` lives unchanged;
// each caller passes a string that outlives the verify call.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Replaces line `index` (0-based) of a .minisig text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // at() throws std::out_of_range when the text has fewer than index + 1 lines, and getline
    // drops the newlines, so the rebuilt text always ends in one even if the input did not.
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The first `n` lines of a text.
std::string first_lines(const std::string& text, std::size_t n) {
    std::istringstream in(text);
    std::string out;
    // Stops when either n or the text runs out; for the tool's four-line signature, n = 3 drops
    // the last line, the global signature.
    for (std::string l; n > 0 && std::getline(in, l); --n) out += l + "\n";
    return out;
}

// Each test gets a fresh folder with two key pairs, `keys_` and `other_`, whose files differ by
// name so they never overwrite each other.
class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        keys_ = MinisignKeys::generate(dir_.path());
        other_ = MinisignKeys::generate(dir_.path(), "other");
        package_ = dir_.path() / "zorvane-1.0.8.deb";
        // Kept in memory as well as written, so verify can check the very bytes that verify_file
        // reads, and tests can alter one of them without touching the file.
        content_ = std::string("!<arch>\ndebian-binary\n2.0\n") + std::string(100'000, 'z');
        zv::testing::write_text(package_, content_);
    }

    zv::testing::TempDir dir_;
    MinisignKeys keys_, other_;
    std::filesystem::path package_;
    std::string content_;
};

// Both forms must parse to the matching algorithm, carry the default trusted comment minisign_sign
// passes, name this key's id, and verify both from disk and from memory.
TEST_F(Minisign, VerifiesBothSignatureFormsMadeByTheMinisignTool) {
    const auto key = minisign::parse_public_key(keys_.key_line);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    for (auto form : {SignatureForm::prehashed, SignatureForm::plain}) {
        const auto text = zv::testing::minisign_sign(keys_, package_, form);
        const auto sig = minisign::parse_signature(text);
        ASSERT_TRUE(sig.has_value()) << sig.error().message;
        EXPECT_EQ(sig->algorithm,
                  form == SignatureForm::plain ? minisign::Algorithm::plain : minisign::Algorithm::prehashed);
        EXPECT_EQ(sig->trusted_comment, "zorvane test package");
        EXPECT_EQ(sig->key_id, key->key_id);
        const auto by_file = minisign::verify_file(*key, *sig, package_);
        EXPECT_TRUE(by_file.has_value()) << by_file.error().message;
        const auto in_memory = minisign::verify(*key, *sig, bytes_of(content_));
        EXPECT_TRUE(in_memory.has_value()) << in_memory.error().message;
    }
}

TEST_F(Minisign, KeyIdReadsAsTheToolPrintsIt) {
    const auto key = minisign::parse_public_key(keys_.key_line);
    ASSERT_TRUE(key.has_value());
    // The tool's public-key file names the key id in its first line.
    EXPECT_NE(keys_.public_text.find(minisign::key_id_text(key->key_id)), std::string::npos) << keys_.public_text;
}

// Four key texts (the bare line, the line with a newline, the whole file and its base64) times two
// signature texts (raw and base64) give eight pairs that must each parse and verify.
TEST_F(Minisign, AcceptsTheKeyAndSignatureInEveryWrittenForm) {
    const auto sig_text = zv::testing::minisign_sign(keys_, package_);
    for (const std::string& key_text :
         {keys_.key_line, keys_.key_line + "\n", keys_.public_text, zv::testing::base64(keys_.public_text)}) {
        const auto key = minisign::parse_public_key(key_text);
        ASSERT_TRUE(key.has_value()) << key_text;
        for (const std::string& s : {sig_text, zv::testing::base64(sig_text)}) {
            const auto sig = minisign::parse_signature(s);
            ASSERT_TRUE(sig.has_value()) << s;
            EXPECT_TRUE(minisign::verify_file(*key, *sig, package_).has_value());
        }
    }
}

TEST_F(Minisign, RefusesATamperedFile) {
    for (auto form : {SignatureForm::prehashed, SignatureForm::plain}) {
        const auto sig = minisign::parse_signature(zv::testing::minisign_sign(keys_, package_, form));
        const auto key = minisign::parse_public_key(keys_.key_line);
        std::string tampered = content_;
        // Flips the lowest bit of byte 50,000, inside the run of 'z', so the length stays the same
        // and only one bit differs; both forms must notice it.
        tampered[50'000] ^= 1;
        const auto result = minisign::verify(*key, *sig, bytes_of(tampered));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "The signature does not match the file");
        // An empty span, no bytes at all, must fail as well.
        const auto empty = minisign::verify(*key, *sig, {});
        EXPECT_FALSE(empty.has_value());
    }
}

TEST_F(Minisign, RefusesASignatureFromAnotherKey) {
    // Signed with other_'s secret key but checked with keys_'s public key, so the ids differ; only
    // the start of the message is checked.
    const auto sig = minisign::parse_signature(zv::testing::minisign_sign(other_, package_));
    const auto key = minisign::parse_public_key(keys_.key_line);
    ASSERT_TRUE(sig && key);
    const auto result = minisign::verify_file(*key, *sig, package_);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("Signed with another key")) << result.error().message;
}

TEST_F(Minisign, RefusesAnotherKeyUnderTheSameKeyId) {
    // The other key's bytes behind our key id: the id matches, the signature cannot.
    auto sig = minisign::parse_signature(zv::testing::minisign_sign(keys_, package_));
    auto key = minisign::parse_public_key(other_.key_line);
    ASSERT_TRUE(sig && key);
    // Copying the id makes the id comparison pass, so only the signature check itself can refuse,
    // and it gives the same message as a changed file.
    key->key_id = sig->key_id;
    const auto result = minisign::verify_file(*key, *sig, package_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "The signature does not match the file");
}

TEST_F(Minisign, RefusesAnAlteredTrustedComment) {
    const auto text = zv::testing::minisign_sign(keys_, package_);
    const auto sig = minisign::parse_signature(with_line(text, 2, "trusted comment: zorvane test package, altered"));
    const auto key = minisign::parse_public_key(keys_.key_line);
    ASSERT_TRUE(sig && key);
    const auto result = minisign::verify_file(*key, *sig, package_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "The trusted comment's signature does not verify");
}

TEST_F(Minisign, RefusesAPrehashedSignatureRelabelledAsPlain) {
    // "ED" turned into "Ed": the signature now claims to cover the file itself.
    const auto text = zv::testing::minisign_sign(keys_, package_);
    auto sig = minisign::parse_signature(text);
    ASSERT_TRUE(sig.has_value());
    // Only the parsed label changes, not the signature bytes, so a prehashed signature is checked
    // as if it covered the raw file, and it must not verify.
    sig->algorithm = minisign::Algorithm::plain;
    const auto key = minisign::parse_public_key(keys_.key_line);
    EXPECT_FALSE(minisign::verify_file(*key, *sig, package_).has_value());
}

TEST_F(Minisign, RefusesMalformedSignatures) {
    const auto good = zv::testing::minisign_sign(keys_, package_);
    // The second line of the tool's output, read once so that cases can cut it short or replace
    // its first two characters.
    const std::string signature_line = [&] {
        std::istringstream in(good);
        std::string l;
        std::getline(in, l);
        std::getline(in, l);
        return l;
    }();
    struct Case {
        std::string name;
        std::string text;
    };
    // Each case breaks one part of a good signature text, or gives a text that is not a signature
    // at all; every one must fail to parse.
    const Case cases[] = {
        {"empty", ""},
        {"garbage", "not a signature"},
        {"bad base64 wrapper", "@@@@"},
        {"three lines", first_lines(good, 3)},
        {"no trusted comment prefix", with_line(good, 2, "comment: zorvane")},
        {"signature line not base64", with_line(good, 1, "!!!!")},
        {"signature line too short", with_line(good, 1, signature_line.substr(0, 40))},
        {"unknown algorithm", with_line(good, 1, "Rx" + signature_line.substr(2))},
        {"global signature too short", with_line(good, 3, "AAAA")},
        {"base64 of something else", zv::testing::base64("untrusted comment: x\n")},
    };
    for (const auto& c : cases) EXPECT_FALSE(minisign::parse_signature(c.text).has_value()) << c.name;
}

TEST_F(Minisign, RefusesMalformedKeys) {
    struct Case {
        std::string name;
        std::string text;
    };
    // Covers a key line cut to 20 characters, a whole signature file, a key file that has only its
    // comment line, and base64 of two unknown letters followed by 40 bytes.
    const Case cases[] = {
        {"empty", ""},
        {"spaces", "   \n"},
        {"garbage", "not a key"},
        {"too short", keys_.key_line.substr(0, 20)},
        {"a signature instead", zv::testing::minisign_sign(keys_, package_)},
        {"file without key line", "untrusted comment: minisign public key\n"},
        {"unknown algorithm", zv::testing::base64(std::string("Xx") + std::string(40, 'a'))},
    };
    for (const auto& c : cases) EXPECT_FALSE(minisign::parse_public_key(c.text).has_value()) << c.name;
}

TEST_F(Minisign, MissingFileIsAnError) {
    const auto sig = minisign::parse_signature(zv::testing::minisign_sign(keys_, package_));
    const auto key = minisign::parse_public_key(keys_.key_line);
    // A key and signature that would verify, pointed at a path never written, so only the missing
    // file can cause the failure.
    EXPECT_FALSE(minisign::verify_file(*key, *sig, dir_.path() / "absent.deb").has_value());
}

}  // namespace

TEST(MinisignKeyId, PrintsLikeTheToolWithoutLeadingZeros) {
    // The id of the key the tool printed as "17F6E59FEF65D0C", as stored (little-endian).
    const minisign::KeyId id{0x0C, 0x5D, 0xF6, 0xFE, 0x59, 0x6E, 0x7F, 0x01};
    // The bytes are printed from last to first in uppercase hex: 01 7F 6E 59 FE F6 5D 0C reads
    // "017F6E59FEF65D0C", and the leading zero is dropped, leaving 15 digits.
    EXPECT_EQ(minisign::key_id_text(id), "17F6E59FEF65D0C");
    // With a non-zero top byte all 16 digits remain: reversed, the bytes read FE DC BA 98 76 54 32
    // 10.
    EXPECT_EQ(minisign::key_id_text(minisign::KeyId{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}),
              "FEDCBA9876543210");
}
