/*
 * Reads minisign public keys and signature files, either bare or wrapped whole in base64, and
 * checks Ed25519 signatures with libsodium. Callers parse the key with parse_public_key and the
 * signature with parse_signature, then call verify on bytes in memory or verify_file on a file. A
 * signature covers either the message itself or, for prehashed signatures, its unkeyed BLAKE2b-512
 * digest. Every check goes through verify_digest_or_message, which compares key ids, then checks
 * the file signature, then the global signature over the signature and the comment. Each public
 * entry point first makes sure libsodium has initialised.
 */
#include "shell/minisign.hpp"
#include "base/text.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

namespace zv::shell::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t algorithm_size = 2;
constexpr std::size_t public_key_size = algorithm_size + 8 + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t signature_line_size = algorithm_size + 8 + crypto_sign_BYTES;       // 74
constexpr std::size_t digest_size = crypto_generichash_BYTES_MAX;                         // BLAKE2b-512
constexpr std::size_t file_chunk = 64 * 1024;

// The static is initialised once and caches whether sodium_init succeeded, so later calls do not
// repeat the setup.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

using base::trim;

// Decodes standard base64 after trimming, into a buffer sized as an upper bound: 8 characters get
// 9 bytes of room for at most 6 decoded bytes. Requiring end to reach the last character refuses
// any non-base64 character, including whitespace inside the text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// Splits on newlines and drops one trailing carriage return per line, so "a\r\nb\n" gives "a" and
// "b". A final newline adds no empty line, but blank lines in the middle are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Minisign's own files start with this line; anything else may be the same text in base64.
std::optional<std::string> unwrap_base64_file(std::string_view text) {
    // The text is returned untrimmed; callers trim it before splitting.
    if (trim(text).starts_with(untrusted_prefix)) return std::string(text);
    auto decoded = base64_decode(text);
    if (!decoded) return std::nullopt;
    std::string inner(decoded->begin(), decoded->end());
    // The decoded text must itself start with the comment prefix, so arbitrary base64 is not
    // mistaken for a key or signature file.
    if (!trim(inner).starts_with(untrusted_prefix)) return std::nullopt;
    return inner;
}

// A decoded key is two algorithm bytes, the eight-byte key id, then the Ed25519 key. Only that
// exact length with the "Ed" algorithm is accepted.
Result<PublicKey> parse_key_line(std::string_view line) {
    auto bytes = base64_decode(line);
    if (!bytes || bytes->size() != public_key_size) return fail("The public key is not a minisign public key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("The public key is not an Ed25519 minisign key");
    PublicKey key;
    std::copy_n(bytes->begin() + algorithm_size, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + algorithm_size + key.key_id.size(), key.key.size(), key.key.begin());
    return key;
}

bool signature_valid(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                     const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

Result<void> verify_digest_or_message(const PublicKey& key, const Signature& sig,
                                      std::span<const std::uint8_t> signed_bytes) {
    // Step 1: the signature must come from the configured key.
    if (sig.key_id != key.key_id)
        return fail(
            fmt::format("Signed with another key ({}, expected {})", key_id_text(sig.key_id), key_id_text(key.key_id)));
    // Step 2: the signature over the file (or its digest).
    if (!signature_valid(sig.signature, signed_bytes, key)) return fail("The signature does not match the file");
    // Step 3: the global signature binds the trusted comment to that signature.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    // The global signature covers the signature bytes followed by the comment text, so a comment
    // changed after signing fails here.
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (!signature_valid(sig.global_signature, global, key))
        return fail("The trusted comment's signature does not verify");
    return {};
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    // minisign stores the id little-endian and prints it as one hexadecimal number, without
    // leading zeros (one key in sixteen has an id that starts with a zero digit).
    std::string text;
    // Walks the bytes from last to first so the most significant byte prints first: stored bytes
    // AB 0C followed by six zeros give 0000000000000CAB, trimmed to CAB.
    for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
    const auto first = text.find_first_not_of('0');
    // An all-zero id prints as "0" rather than as an empty string.
    return first == std::string::npos ? "0" : text.substr(first);
}

Result<PublicKey> parse_public_key(std::string_view text) {
    if (!sodium_ready()) return fail("The cryptography library did not start");
    text = trim(text);
    if (text.empty()) return fail("No public key is configured");
    // The key line itself is the common case.
    if (!text.starts_with(untrusted_prefix))
        if (auto key = parse_key_line(text)) return key;
    // Reached for text that starts with the comment prefix, or for a bare line that did not parse;
    // in the second case the bare line's own error is dropped in favour of this path's.
    auto file = unwrap_base64_file(text);
    if (!file) return fail("The public key is not a minisign public key");
    const auto lines = lines_of(trim(*file));
    if (lines.size() < 2) return fail("The public key file has no key line");
    // The second line holds the key; the first is the comment line.
    return parse_key_line(lines[1]);
}

Result<Signature> parse_signature(std::string_view text) {
    if (!sodium_ready()) return fail("The cryptography library did not start");
    auto file = unwrap_base64_file(text);
    if (!file) return fail("The signature is not a minisign signature");
    const auto lines = lines_of(trim(*file));
    // Requires exactly four lines: a comment, the signature line, the prefixed comment line, and
    // the global signature. Trimming first drops blank lines before and after them.
    if (lines.size() != 4) return fail("The signature file must have four lines");
    if (!lines[2].starts_with(trusted_prefix)) return fail("The signature file has no trusted comment");

    auto sig_bytes = base64_decode(lines[1]);
    // The signature line holds two algorithm bytes, the eight-byte key id, then the Ed25519
    // signature, in the same layout as a key line.
    if (!sig_bytes || sig_bytes->size() != signature_line_size) return fail("The signature line is malformed");
    Signature sig;
    const std::string_view algorithm(reinterpret_cast<const char*>(sig_bytes->data()), algorithm_size);
    // "Ed" signs the file itself and "ED" signs its BLAKE2b-512 digest, as verify and verify_file
    // compute it.
    if (algorithm == "Ed")
        sig.algorithm = Algorithm::plain;
    else if (algorithm == "ED")
        sig.algorithm = Algorithm::prehashed;
    else
        return fail("The signature uses an unknown algorithm");
    std::copy_n(sig_bytes->begin() + algorithm_size, sig.key_id.size(), sig.key_id.begin());
    std::copy_n(sig_bytes->begin() + algorithm_size + sig.key_id.size(), sig.signature.size(), sig.signature.begin());

    // The comment keeps every byte after the prefix, trailing spaces included, because those exact
    // bytes are what the global signature covers.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != sig.global_signature.size()) return fail("The global signature is malformed");
    std::copy(global->begin(), global->end(), sig.global_signature.begin());
    return sig;
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> message) {
    if (!sodium_ready()) return fail("The cryptography library did not start");
    // A plain signature is checked over the message as given. Otherwise the message is hashed with
    // no key to a 64-byte digest, and the signature is checked over that digest.
    if (sig.algorithm == Algorithm::plain) return verify_digest_or_message(key, sig, message);
    std::array<std::uint8_t, digest_size> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    return verify_digest_or_message(key, sig, digest);
}

Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    if (!sodium_ready()) return fail("The cryptography library did not start");
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("Cannot read " + file.filename().string());
    std::vector<std::uint8_t> chunk(file_chunk);
    // A plain signature needs the whole file in memory, so the size it can handle is bounded only
    // by available memory.
    if (sig.algorithm == Algorithm::plain) {
        std::vector<std::uint8_t> whole;
        // The gcount test keeps the final short chunk: read fails at end of file but still reports
        // the bytes it did get.
        while (in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size())) ||
               in.gcount() > 0)
            whole.insert(whole.end(), chunk.begin(), chunk.begin() + in.gcount());
        // bad() is set only by a real read error; reaching end of file sets eof and fail instead,
        // which are expected here.
        if (in.bad()) return fail("Cannot read " + file.filename().string());
        return verify_digest_or_message(key, sig, whole);
    }
    // A prehashed signature streams the file through the hash in 64 KiB chunks, so a large file
    // never needs a full copy in memory.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest_size);
    while (in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size())) ||
           in.gcount() > 0)
        crypto_generichash_update(&state, chunk.data(), static_cast<unsigned long long>(in.gcount()));
    if (in.bad()) return fail("Cannot read " + file.filename().string());
    std::array<std::uint8_t, digest_size> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return verify_digest_or_message(key, sig, digest);
}

}  // namespace zv::shell::minisign
