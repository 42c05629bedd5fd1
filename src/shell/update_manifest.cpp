/*
 * Parses and orders semantic versions, names this build's platform, and turns an update manifest's
 * JSON into an UpdateOffer for one platform. read_manifest reads string fields through
 * text_member, so a missing or non-text field becomes an empty string, and passes the top-level
 * version through Version::parse. Versions order by major, minor and patch first, then by their
 * pre-release identifiers through compare_identifier.
 */
#include "shell/update_manifest.hpp"

#include "base/json_fields.hpp"

#include <boost/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zv::shell {

namespace json = boost::json;

namespace {

// At most nine digits keeps the value below 10^9, inside uint32_t. from_chars must consume the
// whole string, so "1a", "" or "+1" fail, while "007" gives 7.
std::optional<std::uint32_t> parse_number(std::string_view s) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

bool numeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Empty parts are kept: "1..2" gives "1", "", "2", and "" gives one empty part. This lets parse
// reject empty identifiers and count core parts exactly.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// Pre-release identifiers: numbers compare as numbers and sort before words.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    // Two numbers of different length compare by length, so "10" is greater than "9"; equal
    // lengths compare digit by digit.
    const bool an = numeric(a), bn = numeric(b);
    if (an && bn) {
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::string text_member(const json::object& o, std::string_view key) { return base::json_text(o, key).value_or(""); }

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    // Build metadata is cut off before the dash is looked for, so "1.2.3+build-5" has no
    // pre-release. Example: "v1.2.3-beta.1+abc" becomes "1.2.3-beta.1", giving pre_release
    // {"beta", "1"} and core "1.2.3".
    if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
    text = text.substr(0, text.find('+'));
    Version v;
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (id.empty() ||
                !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
                return std::nullopt;
            v.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string Version::str() const {
    std::string s = fmt::format("{}.{}.{}", major, minor, patch);
    // The leading "v" and build metadata are not kept, so "v1.2.3-beta.1+abc" prints as
    // "1.2.3-beta.1".
    for (std::size_t i = 0; i < pre_release.size(); ++i) s += (i == 0 ? "-" : ".") + pre_release[i];
    return s;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A release sorts after its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // When all shared identifiers match, the longer list is greater: "1.0.0-beta" sorts before
    // "1.0.0-beta.1".
    const auto n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    return a.pre_release.size() <=> b.pre_release.size();
}

// The key is fixed at compile time from the target architecture; any other architecture gets
// "linux-unknown", so it only finds a package listed under that name.
std::string_view current_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__arm__)
    return "linux-armv7";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-unknown";
#endif
}

Result<UpdateOffer> read_manifest(std::string_view text, std::string_view platform) {
    boost::system::error_code ec;
    const json::value root = json::parse(text, ec);
    if (ec) return fail("The manifest is not valid JSON: " + ec.message());
    if (!root.is_object()) return fail("The manifest is not a JSON object");
    const auto& o = root.as_object();

    UpdateOffer offer;
    // A missing version arrives as an empty string, which parse rejects because it splits into one
    // part, not three.
    auto version = Version::parse(text_member(o, "version"));
    if (!version) return fail("The manifest has no valid version");
    offer.version = std::move(*version);
    offer.notes = text_member(o, "notes");
    offer.pub_date = text_member(o, "pub_date");

    const auto* platforms = base::json_member(o, "platforms");
    if (!platforms || !platforms->is_object()) return fail("The manifest lists no platforms");
    const auto* entry = base::json_member(platforms->as_object(), platform);
    if (!entry || !entry->is_object()) return fail(fmt::format("The manifest has no package for {}", platform));
    offer.url = text_member(entry->as_object(), "url");
    offer.signature = text_member(entry->as_object(), "signature");
    // Only the scheme prefix of the address is checked, and only that the signature text is
    // non-empty.
    if (!offer.url.starts_with("https://") && !offer.url.starts_with("http://"))
        return fail("The manifest's package address is not an http(s) address");
    if (offer.signature.empty()) return fail("The manifest's package has no signature");
    return offer;
}

}  // namespace zv::shell
