/*
 * Reads the JSON settings file into a Settings value that starts from every default, and builds
 * the Content-Security-Policy header from its vendor hosts. load_settings walks the known sections
 * in turn. The small readers in the unnamed namespace throw std::runtime_error on a wrongly typed
 * value, and the single try block turns those throws into a failed Result prefixed with the file
 * name. Problems with a whole section return a failure directly. A key that is absent leaves its
 * default in place, and content_security_policy passes every host through add, which drops
 * anything that is not a plain host source.
 */
#include "app/settings.hpp"

#include "base/log.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zv::app {

namespace json = boost::json;

namespace {

bool plain_source(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        const bool ok = std::isalnum(c) || c == '.' || c == ':' || c == '/' || c == '*' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Appends one source after its separating space, or logs a warning and skips it when plain_source
// refuses it, leaving the policy as it was.
void add(std::string& out, std::string_view source) {
    if (!plain_source(source)) {
        log::warn("Ignored content security policy source that is not a plain host: {}", source);
        return;
    }
    out.push_back(' ');
    out += source;
}

// A present key replaces the whole default list, because the list is cleared first, so [] empties
// it; an absent key keeps the default. A non-list value or any non-string item throws, and
// load_settings reports that with the file name.
void read_list(const json::object& o, std::string_view key, std::vector<std::string>& into) {
    const auto* v = o.if_contains(key);
    if (!v) return;
    if (!v->is_array()) throw std::runtime_error(std::string(key) + " must be a list of hosts");
    into.clear();
    for (const auto& item : v->as_array()) {
        if (!item.is_string()) throw std::runtime_error(std::string(key) + " must be a list of hosts");
        into.emplace_back(item.as_string());
    }
}

// Same contract as read_list for a single string: an absent key keeps the default, a non-string
// throws, and an empty string is stored as it is.
void read_text(const json::object& o, std::string_view key, std::string& into) {
    const auto* v = o.if_contains(key);
    if (!v) return;
    if (!v->is_string()) throw std::runtime_error(std::string(key) + " must be text");
    into = std::string(v->as_string());
}

// Gets the text after the scheme and accepts it only when a loopback name is followed by nothing,
// a port or a path, so "localhost:8080/x" passes but "localhost.example.com" does not, because the
// character after the name is '.'.
bool loopback_host(std::string_view rest) {
    for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
        if (!rest.starts_with(host)) continue;
        const auto after = rest.substr(host.size());
        if (after.empty() || after.front() == ':' || after.front() == '/') return true;
    }
    return false;
}

// Outside addresses must be encrypted (https:, wss:) unless they are on this machine.
void check_encrypted(const std::string& name, std::string_view url, bool stream) {
    const std::string_view secure = stream ? "wss://" : "https://";
    const std::string_view plain = stream ? "ws://" : "http://";
    const bool ok = url.starts_with(secure) || (url.starts_with(plain) && loopback_host(url.substr(plain.size())));
    if (!ok)
        throw std::runtime_error(name + " must start with " + std::string(secure) + " (" + std::string(plain) +
                                 " only on this machine)");
}

// A vendor source: "demo", or {"url", "key"}. Real addresses must be encrypted (https:,
// wss:) unless they are on this machine.
void read_source(const json::object& o, std::string_view key, bool stream, VendorSource& into) {
    // When the key is absent, the current source stays; the string "demo" resets both url and key
    // to empty, which VendorSource::demo() reads as the built-in market.
    const auto* v = o.if_contains(key);
    if (!v) return;
    if (v->is_string() && v->as_string() == "demo") {
        into = {};
        return;
    }
    if (!v->is_object())
        throw std::runtime_error("market." + std::string(key) + " must be \"demo\" or an object with url and key");
    // read_text treats both fields as optional, so the url check below is what makes the url
    // required; the key may stay empty.
    read_text(v->as_object(), "url", into.url);
    read_text(v->as_object(), "key", into.key);
    if (into.url.empty()) throw std::runtime_error("market." + std::string(key) + ".url is missing");
    check_encrypted("market." + std::string(key) + ".url", into.url, stream);
    while (into.url.ends_with('/')) into.url.pop_back();
}

}  // namespace

Result<Settings> load_settings(const std::filesystem::path& file) {
    Settings s;
    std::ifstream in(file);
    // A file that cannot be opened is treated as missing and yields the defaults rather than an
    // error.
    if (!in) return s;  // No file: every default.
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    json::value root = json::parse(text.str(), ec);
    // A parse error comes back through ec instead of an exception, so it is reported here, outside
    // the try block.
    if (ec) return fail("Settings file " + file.string() + " is not valid JSON: " + ec.message());
    if (!root.is_object()) return fail("Settings file " + file.string() + " must hold a JSON object");
    try {
        // Each hosts key overrides only its own default; content_security_policy filters these
        // values again when it builds the header.
        if (const auto* hosts = root.as_object().if_contains("hosts")) {
            if (!hosts->is_object()) return fail("Settings: hosts must be an object");
            const auto& h = hosts->as_object();
            read_list(h, "chartWidgetScripts", s.hosts.chart_widget_scripts);
            read_list(h, "chartWidgetFrames", s.hosts.chart_widget_frames);
            read_text(h, "chartWidgetSubdomains", s.hosts.chart_widget_subdomains);
            read_text(h, "fontStyles", s.hosts.font_styles);
            read_text(h, "fontFiles", s.hosts.font_files);
            read_list(h, "backendDomains", s.hosts.backend_domains);
            read_list(h, "exchangeRest", s.hosts.exchange_rest);
            read_list(h, "exchangeStreams", s.hosts.exchange_streams);
            read_text(h, "aggregator", s.hosts.aggregator);
        }
        if (const auto* backend = root.as_object().if_contains("backend")) {
            if (!backend->is_object()) return fail("Settings: backend must be an object");
            read_text(backend->as_object(), "url", s.backend.url);
            read_text(backend->as_object(), "anonKey", s.backend.anon_key);
            while (s.backend.url.ends_with('/')) s.backend.url.pop_back();
            if (!s.backend.url.empty() && !s.backend.url.starts_with("https://") &&
                !s.backend.url.starts_with("http://"))
                return fail("Settings: backend.url must start with https:// (or http://)");
            // The key is required only when a url is set; a key given without a url is stored and
            // not checked.
            if (!s.backend.url.empty() && s.backend.anon_key.empty())
                return fail("Settings: backend.anonKey is needed with backend.url");
        }
        if (const auto* charts = root.as_object().if_contains("charts")) {
            if (!charts->is_object()) return fail("Settings: charts must be an object");
            const auto& c = charts->as_object();
            // vendorWidget must be a JSON boolean; the text "true" is refused.
            if (const auto* on = c.if_contains("vendorWidget")) {
                if (!on->is_bool()) return fail("Settings: charts.vendorWidget must be true or false");
                s.charts.vendor_widget = on->as_bool();
            }
            read_text(c, "widgetPage", s.charts.widget_page);
            read_text(c, "supportHost", s.charts.support_host);
            // These checks run whenever a charts section exists, even with the widget off; the
            // defaults pass because they are https.
            check_encrypted("charts.widgetPage", s.charts.widget_page, false);
            check_encrypted("charts.supportHost", s.charts.support_host, false);
            // The widget's frame may load from its own origin.
            const std::string_view page = s.charts.widget_page;
            const auto host_end = page.find('/', page.find("://") + 3);
            const std::string origin(page.substr(0, host_end));
            auto& frames = s.hosts.chart_widget_frames;
            // The origin is added only when it is absent, so the default page adds nothing,
            // because its origin is already in the default frame list.
            if (std::find(frames.begin(), frames.end(), origin) == frames.end()) frames.push_back(origin);
        }
        if (const auto* market = root.as_object().if_contains("market")) {
            if (!market->is_object()) return fail("Settings: market must be an object");
            const auto& m = market->as_object();
            // Both REST sources and the aggregator must use https (http on loopback), and the two
            // streams must use wss (ws on loopback).
            read_source(m, "exchangeRest", false, s.market.exchange_rest);
            read_source(m, "exchangeFuturesRest", false, s.market.exchange_futures_rest);
            read_source(m, "exchangeStream", true, s.market.exchange_stream);
            read_source(m, "aggregator", false, s.market.aggregator);
            read_source(m, "quoteStream", true, s.market.quote_stream);
            if (const auto* seed = m.if_contains("seed")) {
                // The parser may give a non-negative whole number as either uint64 or int64, so
                // both are accepted; negatives, fractions and text fail.
                if (seed->is_uint64())
                    s.market.seed = seed->as_uint64();
                else if (seed->is_int64() && seed->as_int64() >= 0)
                    s.market.seed = static_cast<std::uint64_t>(seed->as_int64());
                else
                    return fail("Settings: market.seed must be a whole number");
            }
            if (const auto* host = m.if_contains("watchlistHost")) {
                // A non-string or empty value is refused before the scheme check, and trailing
                // slashes are trimmed only after that check passes.
                if (!host->is_string() || host->as_string().empty())
                    return fail("Settings: market.watchlistHost must be an address such as \"https://www.tradingview.com\"");
                s.market.watchlist_host = std::string(host->as_string());
                check_encrypted("market.watchlistHost", s.market.watchlist_host, false);
                while (s.market.watchlist_host.ends_with('/')) s.market.watchlist_host.pop_back();
            }
            if (const auto* clock = m.if_contains("demoClock")) {
                // A non-string becomes nullopt, so it falls into the same failure as text that
                // does not parse as a date and time.
                const auto at = clock->is_string() ? base::parse_iso8601(clock->as_string()) : std::nullopt;
                if (!at)
                    return fail("Settings: market.demoClock must be a date and time such as \"2026-03-10T15:00:00Z\"");
                s.market.demo_clock = at;
            }
        }
        if (const auto* ai = root.as_object().if_contains("ai")) {
            if (!ai->is_object()) return fail("Settings: ai must be an object with url, model and key");
            const auto& a = ai->as_object();
            read_text(a, "url", s.ai.url);
            read_text(a, "model", s.ai.model);
            read_text(a, "key", s.ai.key);
            while (s.ai.url.ends_with('/')) s.ai.url.pop_back();
            // The model is required only when a url is set; without a url, the model and key are
            // read but not checked.
            if (!s.ai.url.empty()) {
                check_encrypted("ai.url", s.ai.url, false);
                if (s.ai.model.empty()) return fail("Settings: ai.model is needed with ai.url (the model's name)");
            }
            // Stores an optional integer into `into` only when it lies within lo to hi inclusive;
            // an absent key leaves the default.
            auto whole = [&](std::string_view key, int lo, int hi, int& into) -> Result<void> {
                const auto* v = a.if_contains(key);
                if (!v) return {};
                // A very large uint64 is capped at 2^30 before the cast, so it cannot wrap to a
                // negative int64 and slip past the lower bound. The capped value is still above
                // every hi used here, so it fails. A double such as 5.0 gives nullopt and fails.
                const auto n =
                    v->is_int64() ? std::optional(v->as_int64())
                    : v->is_uint64()
                        ? std::optional(static_cast<std::int64_t>(std::min<std::uint64_t>(v->as_uint64(), 1u << 30)))
                        : std::nullopt;
                if (!n || *n < lo || *n > hi)
                    return fail(fmt::format("Settings: ai.{} must be a whole number from {} to {}", key, lo, hi));
                into = static_cast<int>(*n);
                return {};
            };
            // The lambda's error is returned unchanged, so the message names the key and its
            // range, for example "ai.timeoutSeconds must be a whole number from 5 to 600".
            if (auto ok = whole("timeoutSeconds", 5, 600, s.ai.timeout_seconds); !ok) return ok.error();
            if (auto ok = whole("callsPerMinute", 0, 1000, s.ai.calls_per_minute); !ok) return ok.error();
        }
    } catch (const std::exception& e) {
        // Catches the throws from read_list, read_text, read_source and check_encrypted, whose
        // messages name only the key, and prefixes them with the file path.
        return fail("Settings file " + file.string() + ": " + e.what());
    }
    return s;
}

std::string content_security_policy(const VendorHosts& h, ScriptPolicy scripts) {
    // Directives are appended in a fixed order, each host through add; with
    // ScriptPolicy::own_only, script-src stays 'self' alone.
    std::string p = "default-src 'self'; script-src 'self'";
    if (scripts == ScriptPolicy::with_widget_scripts) {
        // Both keywords and the widget's script hosts are added only for pages that embed the
        // widget's scripts.
        p += " 'unsafe-inline' 'unsafe-eval'";
        for (const auto& host : h.chart_widget_scripts) add(p, host);
    }
    p += "; style-src 'self' 'unsafe-inline'";
    add(p, h.font_styles);
    p += "; img-src 'self' data: https: blob:; connect-src 'self'";
    for (const auto& d : h.backend_domains) add(p, "https://" + d);
    for (const auto& d : h.backend_domains) add(p, "wss://" + d);
    for (const auto& host : h.exchange_rest) add(p, host);
    for (const auto& host : h.exchange_streams) add(p, host);
    add(p, h.aggregator);
    // The subdomain wildcard goes into both connect-src and frame-src, and font_styles goes into
    // both style-src and font-src.
    add(p, h.chart_widget_subdomains);
    p += "; frame-src 'self'";
    for (const auto& host : h.chart_widget_frames) add(p, host);
    add(p, h.chart_widget_subdomains);
    p += "; font-src 'self' data:";
    add(p, h.font_files);
    add(p, h.font_styles);
    p += "; worker-src 'self' blob:";
    return p;
}

}  // namespace zv::app
