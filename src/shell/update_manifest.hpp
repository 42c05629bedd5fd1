// The update manifest ("update.json"): the static manifest format that desktop updaters
// publish, read without any network. It names the newest version, its release notes and
// date, and per platform ("linux-x86_64", ...) the package's address and its minisign
// signature (the base64 text of a .minisig file).
//
//   {"version": "1.0.8", "notes": "Faster charts", "pub_date": "2026-02-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../zorvane_1.0.8_amd64.deb", "signature": "dW50cn..."}}}
//
//   auto offer = shell::read_manifest(body, shell::current_platform());
//   if (offer && offer->version > *shell::Version::parse("1.0.7")) ...
#pragma once

#include "base/result.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::shell {

/// A semantic version: MAJOR.MINOR.PATCH with an optional pre-release ("-beta.1"), which
/// sorts before the release. A leading "v" and build metadata ("+abc") are ignored.
struct Version {
    std::uint32_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;

    [[nodiscard]] static std::optional<Version> parse(std::string_view text);
    [[nodiscard]] std::string str() const;
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

/// What the manifest offers for one platform.
struct UpdateOffer {
    Version version;
    std::string notes;
    std::string pub_date;
    std::string url;        ///< http(s) address of the package
    std::string signature;  ///< base64 text of the package's .minisig file
};

/// This build's platform key: "linux-x86_64", "linux-aarch64", ...
[[nodiscard]] std::string_view current_platform();

/// Reads a manifest and picks `platform`'s entry. Malformed JSON, a missing or invalid
/// version, a missing platform entry, or an entry without an http(s) url or a signature
/// are errors.
[[nodiscard]] Result<UpdateOffer> read_manifest(std::string_view json, std::string_view platform);

}  // namespace zv::shell
