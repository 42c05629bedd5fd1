// storage/v1: files in buckets declared in code, in the platform's storage shapes. Each bucket
// has a size limit and the kinds of content it takes (images are checked by their bytes, not by
// the name or the declared type); object names are checked before anything touches the disk;
// a signed-in user writes only under "<own user id>/..."; public buckets are read by address
// without a key, so an <img> tag can show them.
//
// Listing, moving, copying and signing follow the same rules: a caller lists and copies what
// it may read, moves what it owns, and writes only where it may upload.
//
//   POST   /storage/v1/object/avatars/<uid>/avatar.png         body: the bytes; x-upsert: true to replace
//   GET    /storage/v1/object/public/avatars/<uid>/avatar.png  (no key needed)
//   DELETE /storage/v1/object/avatars                          {"prefixes": ["<uid>/avatar.png"]}
//   POST   /storage/v1/object/list/avatars                     {"prefix": "<uid>", "limit", "offset", "sortBy", "search"}
//   POST   /storage/v1/object/move (or copy)                   {"bucketId", "sourceKey", "destinationKey"}
//   POST   /storage/v1/object/sign/avatars/<uid>/avatar.png    {"expiresIn": 60} -> {"signedURL"}
//   GET    /storage/v1/object/sign/avatars/<uid>/avatar.png?token=...   (no key needed; refused once expired)
#pragma once

#include "backend/db.hpp"
#include "backend/jwt.hpp"
#include "backend/service.hpp"
#include "net/http.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zv::backend {

/// Who may read a bucket's objects: anyone by address, or only their owners.
enum class Visibility { open, owner_only };
/// What a bucket takes: any bytes (typed by the request), or images checked by their content.
enum class Contents { any, images };

struct Bucket {
    std::string_view name;
    Visibility visibility = Visibility::owner_only;
    std::size_t size_limit = 0;
    Contents contents = Contents::any;
    /// Top-level folders administrators may also write in (for content that belongs to no
    /// single user, e.g. "creators" in avatars); everyone else writes only in their own folder.
    std::vector<std::string_view> admin_folders = {};
};

/// Every bucket, by name.
[[nodiscard]] std::span<const Bucket> storage_buckets();
[[nodiscard]] const Bucket* find_bucket(std::string_view name);

/// The storage service, mounted at /storage/v1/. Files live under `<data_dir>/storage/<bucket>/`.
[[nodiscard]] std::unique_ptr<Service> make_storage_service(BackendContext& ctx);

/// The storage tables' migrations (versions 300-399).
[[nodiscard]] std::vector<Migration> storage_migrations();

/// The key that signs the tokens of signed addresses: made from the backend's secret, and
/// different from the key of access tokens.
[[nodiscard]] std::string signed_url_key(const Keys& keys);

/// True for a request that reads a public object by address (GET /storage/v1/object/public/...)
/// or by a signed address (GET /storage/v1/object/sign/...?token=): the dispatcher serves it
/// without an apikey.
[[nodiscard]] bool is_public_object_read(const net::HttpRequest& request);

/// Checks an object name ("<user id>/avatar.png"): not empty, at most 1024 bytes, relative,
/// no empty, "." or ".." segments, no "..", no backslash or control character, only the
/// characters the platform allows in keys. The error says what is wrong.
[[nodiscard]] Result<void> check_object_name(std::string_view name);

/// "image/png", "image/jpeg", "image/gif" or "image/webp" when `bytes` start like one; else empty.
[[nodiscard]] std::string_view sniff_image_type(std::string_view bytes);

}  // namespace zv::backend
