// User settings read from the settings file (JSON). Everything has a default, so a missing
// file means "all defaults"; a malformed file is an error at start, reported plainly.
//
//   auto settings = app::load_settings(paths.config_file);   // Result<Settings>
//   std::string policy = app::content_security_policy(settings->hosts);
#pragma once

#include "base/result.hpp"

#include <filesystem>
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
    std::vector<std::string> exchange_rest{"https://api.binance.com", "https://fapi.binance.com", "https://dapi.binance.com"};
    std::vector<std::string> exchange_streams{"wss://stream.binance.com:9443", "wss://fstream.binance.com"};
    std::string aggregator = "https://api.coingecko.com";
};

/// A hosted backend project to use instead of the embedded one ("backend": {"url", "anonKey"}).
struct BackendSettings {
    std::string url;       ///< empty: start the embedded backend
    std::string anon_key;  ///< the project's public key
};

struct Settings {
    VendorHosts hosts;
    BackendSettings backend;
};

/// Reads the settings file; a missing file gives the defaults.
[[nodiscard]] Result<Settings> load_settings(const std::filesystem::path& file);

/// The Content-Security-Policy header value: default-src, script-src, style-src, img-src,
/// connect-src, frame-src, font-src, worker-src, in that order. Host entries that are not
/// plain host sources (spaces, quotes, semicolons) are left out, so a bad setting can never
/// add a directive.
[[nodiscard]] std::string content_security_policy(const VendorHosts& hosts);

}  // namespace zv::app
