/*
 * Checks the embedded web assets, the content types and security policy sent with them, and the
 * loading of the settings file. Assets are looked up by exact path, decompressed and compared with
 * their recorded size. Content types come from the extension, except for images, whose leading
 * bytes decide. The policy tests check that host settings change only hosts, never the directives.
 * Settings load as a result that holds either values or an error message naming the field.
 */
#include "app/ui/asset_store.hpp"

#include "app/settings.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zv::app;

// Each listed path must exist and decompress to exactly the size recorded beside it.
TEST(AssetStore, HoldsTheFilesThePagesNeedAndTheyDecompressIntact) {
    for (std::string_view path : {"/favicon.ico", "/placeholder.svg", "/robots.txt", "/assets/zorvane.css",
                                  "/assets/zorvane.js", "/assets/logo.svg"}) {
        const EmbeddedAsset* a = find_asset(path);
        ASSERT_NE(a, nullptr) << path;
        auto bytes = decompress(*a);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(bytes->size(), a->size);
        // The stored form may be at most 15 bytes larger than the original, so incompressible
        // files stay close to their real size.
        EXPECT_LT(a->compressed.size(), a->size + 16) << path;
    }
    auto robots = decompress(*find_asset("/robots.txt"));
    EXPECT_NE(robots->find("User-agent: *"), std::string::npos);
    EXPECT_NE(robots->find("Allow: /"), std::string::npos);
    // Lookup adds no extension and ignores no case, so both near misses come back null.
    EXPECT_EQ(find_asset("/robots"), nullptr);
    EXPECT_EQ(find_asset("/ROBOTS.TXT"), nullptr);  // exact paths only
}

TEST(AssetStore, RequestsFallBackToTheHtmlFileThenToNothing) {
    // A one-byte placeholder body with size 0 is enough here, since resolution reads only the
    // paths.
    const unsigned char none[] = {0};
    const EmbeddedAsset table[] = {
        {"/index.html", {none, 1}, 0, "a"},
        {"/about.html", {none, 1}, 0, "b"},
        {"/about", {none, 1}, 0, "c"},
    };
    // "/index" has no exact entry, so the ".html" sibling is returned.
    EXPECT_EQ(resolve_asset(table, "/index")->etag, "a");
    // Both "/about" and "/about.html" exist, and the exact path is chosen before the fallback is
    // tried.
    EXPECT_EQ(resolve_asset(table, "/about")->etag, "c");  // exact wins
    EXPECT_EQ(resolve_asset(table, "/about.html")->etag, "b");
    // Neither "/stocks" nor "/stocks.html" is in the table, so null lets the request go on to
    // other handlers.
    EXPECT_EQ(resolve_asset(table, "/stocks"), nullptr);  // the page router's turn
}

TEST(AssetStore, DamagedBytesAreReportedNotServed) {
    const unsigned char junk[] = {0x1b, 0xff, 0x00, 0x12};
    // The record claims 100 bytes, but the data cannot be decompressed, so decompress must return
    // an empty result rather than partial bytes.
    const EmbeddedAsset damaged{"/x.js", {junk, sizeof junk}, 100, "x"};
    EXPECT_FALSE(decompress(damaged));
}

// Text types follow the extension alone, while ".jpg" paths are judged by their bytes: PNG bytes
// under a ".jpg" name give image/png, and unrecognised bytes give application/octet-stream, as
// does an unknown extension such as ".ttf".
TEST(AssetStore, ContentTypesByExtensionAndImagesByContent) {
    struct Case {
        std::string_view path;
        std::string content;
        std::string_view type;
    };
    const Case cases[] = {
        {"/index.html", "<!doctype html>", "text/html; charset=utf-8"},
        {"/assets/a.js", "x", "text/javascript; charset=utf-8"},
        {"/assets/a.css", "x", "text/css; charset=utf-8"},
        {"/logo.svg", "<svg/>", "image/svg+xml"},
        {"/favicon.ico", "\0\0\1\0", "image/vnd.microsoft.icon"},
        {"/data.json", "{}", "application/json"},
        {"/robots.txt", "User-agent: *", "text/plain; charset=utf-8"},
        {"/images/creators/a-avatar.jpg", std::string("\xFF\xD8\xFF\xE0", 4), "image/jpeg"},
        {"/images/email-header.png", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
        {"/images/misnamed.jpg", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
        {"/images/broken.jpg", "not an image", "application/octet-stream"},
        {"/font.ttf", "x", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type(c.path, c.content), c.type) << c.path;
}

TEST(ContentSecurityPolicy, DirectivesInOrderWithHostsFromSettings) {
    VendorHosts hosts;
    const std::string csp = content_security_policy(hosts);
    const std::string_view order[] = {"default-src 'self';",
                                      "script-src 'self';",
                                      "style-src 'self' 'unsafe-inline'",
                                      "img-src 'self' data: https: blob:",
                                      "connect-src 'self'",
                                      "frame-src 'self'",
                                      "font-src 'self' data:",
                                      "worker-src 'self' blob:"};
    // Each search starts where the previous directive was found, so a directive listed out of
    // order is not found and the assertion fails.
    std::size_t at = 0;
    for (auto d : order) {
        const auto pos = csp.find(d, at);
        ASSERT_NE(pos, std::string::npos) << d;
        at = pos;
    }
    // The policy has no leading text before the first directive.
    EXPECT_TRUE(csp.starts_with("default-src 'self'; "));
    EXPECT_NE(csp.find("wss://*.supabase.co"), std::string::npos);
    EXPECT_NE(csp.find("https://api.coingecko.com"), std::string::npos);

    // A setting can change hosts but never smuggle in a directive.
    hosts.aggregator = "https://ok.example; script-src *";
    // In the list, only the host-shaped entry survives and the quoted keyword is discarded.
    hosts.exchange_rest = {"https://rest.example", "'unsafe-hashes'"};
    const std::string changed = content_security_policy(hosts);
    EXPECT_NE(changed.find("https://rest.example"), std::string::npos);
    EXPECT_EQ(changed.find("ok.example"), std::string::npos);
    EXPECT_EQ(changed.find("unsafe-hashes"), std::string::npos);
    // Eight directives joined by separators give exactly 7 semicolons, so neither injected value
    // added one and there is no trailing semicolon.
    EXPECT_EQ(std::count(changed.begin(), changed.end(), ';'), 7);

    // Only a page with a vendor's script widget gets inline scripts, eval and the widget hosts.
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(csp.find("s3.tradingview.com"), std::string::npos);
    // The widget variant is a separate call option, not a setting, so default hosts still produce
    // the relaxed script directive.
    const std::string widget = content_security_policy(VendorHosts{}, ScriptPolicy::with_widget_scripts);
    EXPECT_NE(widget.find("script-src 'self' 'unsafe-inline' 'unsafe-eval'"), std::string::npos);
}

TEST(Settings, MissingFileGivesDefaultsAndBadFilesSayWhy) {
    zv::testing::TempDir dir;
    // A missing file is not an error: it yields the built-in defaults.
    auto defaults = load_settings(dir.path() / "none.json");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->hosts.aggregator, "https://api.coingecko.com");

    // Each call rewrites the same file and reloads it, so every case is judged on its own text.
    auto write = [&](const std::string& text) {
        std::ofstream(dir.path() / "s.json") << text;
        return load_settings(dir.path() / "s.json");
    };
    auto custom = write(R"({"hosts": {"aggregator": "https://coins.example", "exchangeRest": ["https://x.example"]}})");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->hosts.aggregator, "https://coins.example");
    EXPECT_EQ(custom->hosts.exchange_rest, std::vector<std::string>{"https://x.example"});

    auto hosted = write(R"({"backend": {"url": "https://abcd.supabase.co/", "anonKey": "public-key"}})");
    ASSERT_TRUE(hosted);
    // The trailing slash is removed from the backend address.
    EXPECT_EQ(hosted->backend.url, "https://abcd.supabase.co");
    EXPECT_EQ(hosted->backend.anon_key, "public-key");
    EXPECT_TRUE(defaults->backend.url.empty());  // the embedded backend
    // A backend address without its key is rejected, as is a non-web scheme in the next case.
    EXPECT_FALSE(write(R"({"backend": {"url": "https://abcd.supabase.co"}})"));
    EXPECT_FALSE(write(R"js({"backend": {"url": "javascript:alert(1)", "anonKey": "k"}})js"));

    auto broken = write("{not json");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message.find("not valid JSON"), std::string::npos);
    // A single string where a list is expected is a type error, not a one-element list.
    auto wrong_type = write(R"({"hosts": {"exchangeRest": "https://x.example"}})");
    ASSERT_FALSE(wrong_type);
    EXPECT_NE(wrong_type.error().message.find("exchangeRest must be a list"), std::string::npos);
}

TEST(Settings, MarketSourcesAreDemoOrASafeRealAddress) {
    zv::testing::TempDir dir;
    auto write = [&](const std::string& text) {
        std::ofstream(dir.path() / "s.json") << text;
        return load_settings(dir.path() / "s.json");
    };
    // An empty object loads as defaults, so each market source starts in demo mode.
    auto defaults = write("{}");
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->market.quote_stream.demo());
    EXPECT_TRUE(defaults->market.exchange_rest.demo());

    EXPECT_FALSE(defaults->market.demo_clock);
    EXPECT_FALSE(defaults->charts.vendor_widget);
    auto charts = write(R"({"charts": {"vendorWidget": true, "widgetPage": "http://127.0.0.1:9/embed/"}})");
    ASSERT_TRUE(charts) << charts.error().message;
    EXPECT_TRUE(charts->charts.vendor_widget);
    EXPECT_EQ(charts->charts.widget_page, "http://127.0.0.1:9/embed/");
    // The support host is filled in with its default when the charts section leaves it out.
    EXPECT_EQ(charts->charts.support_host, "https://www.tradingview.com");
    EXPECT_NE(content_security_policy(charts->hosts).find("frame-src 'self' https://s.tradingview.com"),
              std::string::npos);
    // The hosts loaded with the charts section bring the widget page's origin, port included, into
    // the policy.
    EXPECT_NE(content_security_policy(charts->hosts).find(" http://127.0.0.1:9"), std::string::npos)
        << "the widget page's origin may be framed";
    auto real = write(
        R"({"market": {"seed": 42, "demoClock": "2026-12-11T15:30:00Z", "watchlistHost": "http://127.0.0.1:8123/", "exchangeRest": "demo", "quoteStream": {"url": "wss://quotes.example/", "key": "k1"},
                                     "exchangeStream": {"url": "ws://127.0.0.1:9000"}, "aggregator": {"url": "http://localhost:8080"},
                                     "exchangeFuturesRest": {"url": "https://futures.example"}}})");
    ASSERT_TRUE(real) << real.error().message;
    EXPECT_EQ(real->market.seed, 42u);
    ASSERT_TRUE(real->market.demo_clock);
    // The clock string is parsed to a time point and printed back with milliseconds added.
    EXPECT_EQ(zv::base::to_iso8601(*real->market.demo_clock), "2026-12-11T15:30:00.000Z");
    // The string "demo" is accepted for a single source while the others use real addresses.
    EXPECT_TRUE(real->market.exchange_rest.demo());
    EXPECT_EQ(real->market.exchange_futures_rest.url, "https://futures.example");
    // Trailing slashes are removed from every source URL.
    EXPECT_EQ(real->market.quote_stream.url, "wss://quotes.example");
    EXPECT_EQ(real->market.quote_stream.key, "k1");
    EXPECT_EQ(real->market.exchange_stream.url, "ws://127.0.0.1:9000");
    EXPECT_EQ(real->market.aggregator.url, "http://localhost:8080");
    EXPECT_EQ(real->market.watchlist_host, "http://127.0.0.1:8123");

    struct Bad {
        const char* text;
        const char* says;
    };
    // Each text must fail, and the error message must contain the listed phrase, which names the
    // field and the rule.
    for (const auto& b :
         {Bad{R"({"market": {"quoteStream": {"url": "ws://quotes.example"}}})",
              "quoteStream.url must start with wss://"},
          Bad{R"({"market": {"quoteStream": {"url": "ws://localhost.evil.example"}}})", "must start with wss://"},
          Bad{R"({"market": {"aggregator": {"url": "http://coins.example"}}})",
              "aggregator.url must start with https://"},
          Bad{R"({"market": {"exchangeRest": {"key": "k"}}})", "exchangeRest.url is missing"},
          Bad{R"({"market": {"quoteStream": "live"}})", "must be \"demo\" or an object"},
          Bad{R"({"market": {"seed": -1}})", "market.seed must be a whole number"},
          Bad{R"({"market": {"demoClock": "friday"}})", "market.demoClock must be a date and time"},
          Bad{R"({"market": {"watchlistHost": "http://lists.example"}})", "market.watchlistHost must start with https://"},
          Bad{R"({"market": {"watchlistHost": 7}})", "market.watchlistHost must be an address"},
          Bad{R"({"charts": {"vendorWidget": "yes"}})", "charts.vendorWidget must be true or false"},
          Bad{R"({"charts": {"widgetPage": "http://charts.example/embed"}})",
              "charts.widgetPage must start with https://"},
          Bad{R"({"market": {"demoClock": 1765467000000}})", "market.demoClock must be a date and time"}}) {
        auto r = write(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_NE(r.error().message.find(b.says), std::string::npos) << r.error().message;
    }
}
