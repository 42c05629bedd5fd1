// User settings read from the settings file (JSON). Everything has a default, so a missing
// file means "all defaults"; a malformed file is an error at start, reported plainly.
//
//   auto settings = app::load_settings(paths.config_file);   // Result<Settings>
//   std::string policy = app::content_security_policy(settings->hosts);
#pragma once

#include "base/clock.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv::app {

/// Outside hosts the pages may reach, by kind; they make up the content security policy.
struct VendorHosts {
    std::vector<std::string> chart_widget_scripts{"https://s3.tradingview.com", "https://s.tradingview.com",
                                                  "https://www.tradingview-widget.com"};
    std::vector<std::string> chart_widget_frames{"https://s.tradingview.com", "https://www.tradingview.com",
                                                 "https://www.tradingview-widget.com"};
    std::string chart_widget_subdomains = "https://*.tradingview.com";
    std::string font_styles = "https://fonts.googleapis.com";
    std::string font_files = "https://fonts.gstatic.com";
    std::vector<std::string> backend_domains{"*.supabase.co", "*.supabase.in"};  ///< allowed over https: and wss:
    std::vector<std::string> exchange_rest{"https://api.binance.com", "https://fapi.binance.com",
                                           "https://dapi.binance.com"};
    std::vector<std::string> exchange_streams{"wss://stream.binance.com:9443", "wss://fstream.binance.com"};
    std::string aggregator = "https://api.coingecko.com";
};

/// A hosted backend project to use instead of the embedded one ("backend": {"url", "anonKey"}).
struct BackendSettings {
    std::string url;       ///< empty: start the embedded backend
    std::string anon_key;  ///< the project's public key
};

/// Where one vendor's market data comes from: the built-in demo market (the default) or the
/// real service at `url` with the user's `key` ("market": {"quoteStream": {"url", "key"}}, or
/// "demo").
struct VendorSource {
    std::string url;  ///< empty: demo
    std::string key;  ///< the user's key for the real service, when it needs one; never logged
    [[nodiscard]] bool demo() const { return url.empty(); }
};

/// Market data sources, per vendor, and the demo world's seed.
struct MarketSettings {
    VendorSource exchange_rest;    ///< spot REST (/api/v3), and futures REST unless the next one is set
    VendorSource exchange_futures_rest;  ///< futures REST (/fapi/v1) where it has its own host
    VendorSource exchange_stream;  ///< combined streams
    VendorSource aggregator;       ///< coin data
    VendorSource quote_stream;     ///< stock quote stream (wss:, or ws: on loopback)
    std::uint64_t seed = 20260102;
    /// Where the demo world's clock stands when the program starts ("demoClock"); it runs on in
    /// real time from there. Lets the demo market trade outside real market hours. Empty: now.
    std::optional<base::WallTime> demo_clock;
    /// The only host whose shared watchlist links the backend reads ("watchlistHost"; https, or
    /// http on this machine).
    std::string watchlist_host = "https://www.tradingview.com";
};

/// The chart vendor's advanced-chart widget ("charts": {"vendorWidget": true, "widgetPage",
/// "supportHost"}). Off by default: our own chart needs no outside service. Even when on, the
/// widget is shown only for real (not demo) prices and while its page answers.
struct ChartSettings {
    bool vendor_widget = false;
    std::string widget_page = "https://s.tradingview.com/embed-widget/advanced-chart/";  ///< https (http on loopback)
    std::string support_host = "https://www.tradingview.com";
};

/// The AI analyses' language model: a chat-completions server ("ai": {"url", "model", "key",
/// "timeoutSeconds", "callsPerMinute"}). Without a url the backend's built-in analyst answers.
/// The embedded backend and `zorvane backend` read it; the pages never see it.
struct AiSettings {
    std::string url;           ///< e.g. "http://127.0.0.1:11434/v1"; https unless on this machine
    std::string model;         ///< required with a url
    std::string key;           ///< sent only to that server; never logged, never shown
    int timeout_seconds = 60;  ///< 5 to 600
    int calls_per_minute = 5;  ///< per user and AI function; 0 turns the limit off
};

struct Settings {
    VendorHosts hosts;
    ChartSettings charts;
    BackendSettings backend;
    MarketSettings market;
    AiSettings ai;
};

/// Reads the settings file; a missing file gives the defaults.
[[nodiscard]] Result<Settings> load_settings(const std::filesystem::path& file);

/// The Content-Security-Policy header value: default-src, script-src, style-src, img-src,
/// connect-src, frame-src, font-src, worker-src, in that order. Host entries that are not
/// plain host sources (spaces, quotes, semicolons) are left out, so a bad setting can never
/// add a directive.
/// Scripts: our own bundle only, with no inline script and no eval, unless the page embeds a
/// vendor's script widget, which needs both and the vendor's script hosts.
enum class ScriptPolicy { own_only, with_widget_scripts };
[[nodiscard]] std::string content_security_policy(const VendorHosts& hosts,
                                                  ScriptPolicy scripts = ScriptPolicy::own_only);

}  // namespace zv::app
