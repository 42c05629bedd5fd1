// The files compiled into the executable (style sheet, page scripts, images, robots.txt),
// stored brotli-compressed and looked up by their exact request path.
//
//   if (const EmbeddedAsset* a = find_asset("/robots.txt")) {
//       auto bytes = decompress(*a);                       // Result<std::string>
//       auto type = content_type(a->path, *bytes);         // "text/plain; charset=utf-8"
//   }
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zv::app {

struct EmbeddedAsset {
    std::string_view path;                      ///< request path, e.g. "/assets/zorvane.css"
    std::span<const unsigned char> compressed;  ///< brotli stream
    std::size_t size;                           ///< decompressed size
    std::string_view etag;                      ///< hash of the content, for conditional requests
};

/// The asset stored under exactly `path`, or null.
[[nodiscard]] const EmbeddedAsset* find_asset(std::string_view path);
/// The asset that answers a request for `path`: stored under exactly that path, else under
/// the path with ".html" appended; null when neither exists (the page router answers then).
[[nodiscard]] const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> table, std::string_view path);
/// The address a page should use for the stored asset at `path`: the path with its content
/// hash as `?v=`, so the browser may keep it for good (an answer to exactly that address is
/// marked immutable) and a new build's file gets a new address. A path that is not stored
/// comes back unchanged.
[[nodiscard]] std::string versioned_asset_path(std::string_view path);
/// Every stored asset.
[[nodiscard]] std::span<const EmbeddedAsset> all_assets();
/// The asset's original bytes.
[[nodiscard]] Result<std::string> decompress(const EmbeddedAsset& asset);
/// Media type by extension; PNG and JPEG recognised by their first bytes; else
/// "application/octet-stream".
[[nodiscard]] std::string_view content_type(std::string_view path, std::string_view content);

namespace detail {
extern const EmbeddedAsset embedded_assets[];
extern const std::size_t embedded_asset_count;
}  // namespace detail

}  // namespace zv::app
