/*
 * Looks up, serves and describes assets embedded in the program as a table of Brotli-compressed
 * entries. Lookups scan the table in order by exact path, and resolve_asset also tries the path
 * with ".html" appended. decompress restores an asset's bytes and checks them against its recorded
 * size. content_type picks the response type from the path's extension or, when none matches, from
 * the first bytes.
 */
#include "app/ui/asset_store.hpp"

#include <brotli/decode.h>

namespace zv::app {

// Views the generated table in detail as a span; find_asset and versioned_asset_path search
// through it.
std::span<const EmbeddedAsset> all_assets() { return {detail::embedded_assets, detail::embedded_asset_count}; }

const EmbeddedAsset* find_asset(std::string_view path) {
    for (const auto& a : all_assets())
        if (a.path == path) return &a;
    return nullptr;
}

// Appends the asset's etag as a query, so a changed asset gets a new address: "/app.js" becomes
// "/app.js?v=" followed by its etag. An unknown path comes back unchanged.
std::string versioned_asset_path(std::string_view path) {
    const EmbeddedAsset* a = find_asset(path);
    if (!a) return std::string(path);
    return std::string(path) + "?v=" + std::string(a->etag);
}

const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    auto exact = [&](std::string_view p) -> const EmbeddedAsset* {
        for (const auto& a : table)
            if (a.path == p) return &a;
        return nullptr;
    };
    if (const auto* a = exact(path)) return a;
    // Lets a page path without an extension, such as "/auth", find "/auth.html"; an exact match is
    // tried first and wins.
    return exact(std::string(path) + ".html");
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
    // The output is sized from the recorded size, and the decoder reports in size how much it
    // wrote, so a decoder error or a different length marks the asset as damaged.
    std::string out(asset.size, '\0');
    std::size_t size = out.size();
    const auto rc = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                            reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
        return fail("Embedded asset " + std::string(asset.path) + " is damaged");
    return out;
}

std::string_view content_type(std::string_view path, std::string_view content) {
    struct ByExtension {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr ByExtension table[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},  {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"}, {".woff2", "font/woff2"},
    };
    // The first matching extension wins, and the comparison is case-sensitive.
    for (const auto& [ext, type] : table)
        if (path.ends_with(ext)) return type;
    // Images are recognised by content, whatever their name says.
    static constexpr std::string_view png_magic("\x89PNG\r\n\x1a\n", 8);
    // Only paths without a listed extension reach this check against the PNG signature and the
    // three leading bytes of a JPEG; anything else is served as application/octet-stream.
    if (content.starts_with(png_magic)) return "image/png";
    if (content.size() >= 3 && static_cast<unsigned char>(content[0]) == 0xFF &&
        static_cast<unsigned char>(content[1]) == 0xD8 && static_cast<unsigned char>(content[2]) == 0xFF)
        return "image/jpeg";
    return "application/octet-stream";
}

}  // namespace zv::app
