/*
 * Tests version parsing and ordering, and the reading of an update manifest for one platform key.
 * Version cases are pairs checked in both directions. The manifest cases check that one platform's
 * entry is picked out of several, and that a missing, mistyped or foreign field makes
 * read_manifest return an error.
 */
#include "shell/update_manifest.hpp"

#include <gtest/gtest.h>

using namespace zv::shell;

namespace {

TEST(Version, ParsesAndOrdersSemanticVersions) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    // 1.0.9 < 1.0.10 shows numeric rather than text comparison, and a pre-release sorts below its
    // release. beta.2 < beta.11 compares numeric identifiers as numbers, and a numeric identifier
    // sorts below an alphanumeric one. When one identifier list is a prefix of another, the longer
    // list sorts higher.
    const Case cases[] = {
        {"1.0.7", "1.0.8"},
        {"1.0.7", "1.1.0"},
        {"1.0.7", "2.0.0"},
        {"1.0.9", "1.0.10"},
        {"1.0.8-beta", "1.0.8"},
        {"1.0.8-alpha", "1.0.8-beta"},
        {"1.0.8-beta.2", "1.0.8-beta.11"},
        {"1.0.8-1", "1.0.8-alpha"},
        {"1.0.8-beta", "1.0.8-beta.1"},
        {"0.9.99", "1.0.0"},
    };
    for (const auto& c : cases) {
        // Both parses must succeed before the comparison, since dereferencing an empty result
        // would be invalid.
        const auto a = Version::parse(c.lower), b = Version::parse(c.higher);
        ASSERT_TRUE(a && b) << c.lower << " " << c.higher;
        EXPECT_LT(*a, *b) << c.lower << " < " << c.higher;
        EXPECT_GT(*b, *a) << c.higher << " > " << c.lower;
    }
}

TEST(Version, IgnoresALeadingVAndBuildMetadata) {
    // A leading v and build metadata after + do not affect equality.
    EXPECT_EQ(*Version::parse("v1.0.8"), *Version::parse("1.0.8"));
    EXPECT_EQ(*Version::parse("1.0.8+build.5"), *Version::parse("1.0.8"));
    // str() keeps the pre-release part, so the parsed version prints back as the same text.
    EXPECT_EQ(Version::parse("1.0.8-rc.1")->str(), "1.0.8-rc.1");
}

TEST(Version, RefusesWhatIsNotAVersion) {
    // The refused forms are: too few or too many components, empty or negative parts, an empty or
    // spaced pre-release, a pre-release with path characters, an eleven-digit component and
    // leading whitespace.
    for (const char* text : {"", "1", "1.0", "1.0.7.1", "a.b.c", "1.0.-1", "1..7", "1.0.7-", "1.0.7-be ta",
                             "1.0.7-../x", "99999999999.0.0", " 1.0.7"})
        EXPECT_FALSE(Version::parse(text).has_value()) << text;
}

TEST(Manifest, ReadsThisPlatformsEntry) {
    // The manifest has two platform entries, and the key passed selects the second; the stored
    // version drops the v prefix.
    const auto offer = read_manifest(R"({
        "version": "v1.0.8", "notes": "Faster charts.\nNew journal view.", "pub_date": "2026-02-01T10:00:00Z",
        "platforms": {
            "linux-x86_64": {"url": "https://updates.example/zorvane_1.0.8_amd64.deb", "signature": "c2ln"},
            "linux-aarch64": {"url": "https://updates.example/zorvane_1.0.8_arm64.deb", "signature": "b3RoZXI="}
        }})",
                                     "linux-aarch64");
    ASSERT_TRUE(offer.has_value()) << offer.error().message;
    EXPECT_EQ(offer->version.str(), "1.0.8");
    EXPECT_EQ(offer->notes, "Faster charts.\nNew journal view.");
    EXPECT_EQ(offer->pub_date, "2026-02-01T10:00:00Z");
    EXPECT_EQ(offer->url, "https://updates.example/zorvane_1.0.8_arm64.deb");
    EXPECT_EQ(offer->signature, "b3RoZXI=");
}

TEST(Manifest, RefusesMalformedManifests) {
    struct Case {
        const char* name;
        const char* json;
    };
    const Case cases[] = {
        {"not JSON", "<html>404</html>"},
        {"not an object", "[1, 2]"},
        {"no version", R"({"platforms": {"linux-x86_64": {"url": "https://x/p.deb", "signature": "c2ln"}}})"},
        {"bad version",
         R"({"version": "latest", "platforms": {"linux-x86_64": {"url": "https://x/p.deb", "signature": "c2ln"}}})"},
        {"version not text",
         R"({"version": 108, "platforms": {"linux-x86_64": {"url": "https://x/p.deb", "signature": "c2ln"}}})"},
        {"no platforms", R"({"version": "1.0.8"})"},
        {"other platform only",
         R"({"version": "1.0.8", "platforms": {"windows-x86_64": {"url": "https://x/p.msi", "signature": "c2ln"}}})"},
        {"no url", R"({"version": "1.0.8", "platforms": {"linux-x86_64": {"signature": "c2ln"}}})"},
        {"file url",
         R"({"version": "1.0.8", "platforms": {"linux-x86_64": {"url": "file:///etc/passwd", "signature": "c2ln"}}})"},
        {"no signature", R"({"version": "1.0.8", "platforms": {"linux-x86_64": {"url": "https://x/p.deb"}}})"},
        {"truncated", R"({"version": "1.0.8", "platforms": {"linux-x86_64": {"url": "https://x/p.deb", "sig)"},
    };
    // Every case is read with the x86_64 key, so the Windows-only case fails for lack of a
    // matching entry. The file URL case shows a non-network scheme is refused.
    for (const auto& c : cases) EXPECT_FALSE(read_manifest(c.json, "linux-x86_64").has_value()) << c.name;
}

TEST(Manifest, ThisBuildsPlatformKeyNamesLinuxAndTheMachine) {
    const auto platform = current_platform();
    // The key always starts with the OS name; the machine part is checked exactly only on x86_64
    // builds.
    EXPECT_TRUE(platform.starts_with("linux-")) << platform;
#if defined(__x86_64__)
    EXPECT_EQ(platform, "linux-x86_64");
#endif
}

}  // namespace
