// minisign signatures (Ed25519, via libsodium): how update packages are signed. A public
// key is the base64 line of a minisign public-key file (or that file's text, or the file's
// text in base64, as update settings carry it); a signature is the text of a .minisig file
// (or its base64). Both the plain form ("Ed": the signature covers the file) and the
// prehashed form ("ED": it covers the file's BLAKE2b-512 digest) verify, and so must the
// global signature over the signature and its trusted comment.
//
//   auto key = minisign::parse_public_key(settings.public_key);
//   auto sig = minisign::parse_signature(manifest_signature);
//   if (auto ok = minisign::verify_file(*key, *sig, package); !ok) log::warn("{}", ok.error().message);
#pragma once

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zv::shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm {
    plain,      ///< "Ed": Ed25519 over the message itself
    prehashed,  ///< "ED": Ed25519 over BLAKE2b-512 of the message
};

struct Signature {
    Algorithm algorithm = Algorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  ///< without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

/// Accepts the key line ("RWQ..."), the text of a public-key file, or that text in base64.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);

/// Accepts the text of a .minisig file, or that text in base64.
[[nodiscard]] Result<Signature> parse_signature(std::string_view text);

/// Checks `signature` over `message` with `key`: same key id, a valid signature of the
/// message (or its digest) and a valid global signature over the trusted comment.
[[nodiscard]] Result<void> verify(const PublicKey& key, const Signature& signature,
                                  std::span<const std::uint8_t> message);

/// As verify(), over a file's contents (read in pieces for the prehashed form).
[[nodiscard]] Result<void> verify_file(const PublicKey& key, const Signature& signature,
                                       const std::filesystem::path& file);

/// The key id as minisign prints it: 16 upper-case hex digits.
[[nodiscard]] std::string key_id_text(const KeyId& id);

}  // namespace zv::shell::minisign
