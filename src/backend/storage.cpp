#include "backend/storage.hpp"

#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zv::backend {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t mebibyte = 1u << 20;
constexpr std::size_t max_name_length = 1024;
constexpr std::size_t max_segment_length = 255;  // a file name on the disk
constexpr std::size_t max_prefixes = 1000;       // names in one bulk delete, as the platform's limit
constexpr std::string_view default_cache_control = "max-age=3600";
constexpr std::string_view public_read_prefix = "/storage/v1/object/public/";

const Bucket buckets[] = {
    {.name = "avatars",
     .visibility = Visibility::open,
     .size_limit = 2 * mebibyte,
     .contents = Contents::images,
     .admin_folders = {"creators"}},
    {.name = "community-images",
     .visibility = Visibility::open,
     .size_limit = 5 * mebibyte,
     .contents = Contents::images},
    {.name = "creator-images",
     .visibility = Visibility::open,
     .size_limit = 5 * mebibyte,
     .contents = Contents::images},
    {.name = "content-thumbnails",
     .visibility = Visibility::open,
     .size_limit = 5 * mebibyte,
     .contents = Contents::images,
     .admin_folders = {"covers", "thumbnails"}},
};

// Objects keep the id of the user who wrote them (no reference to the account: a removed
// account's files stay until an operator removes them).
constexpr std::string_view objects_sql = R"sql(
CREATE TABLE storage_objects (
  bucket TEXT NOT NULL,
  name TEXT NOT NULL,
  id TEXT NOT NULL UNIQUE,
  owner TEXT,
  content_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  cache_control TEXT NOT NULL DEFAULT 'max-age=3600',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (bucket, name)
);
CREATE INDEX storage_objects_owner ON storage_objects(owner);
)sql";

// --- Answers in the platform's storage shape ---

net::HttpResponse storage_error(int status, std::string_view error, std::string_view message) {
    return json_response(status,
                         json::object{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}
net::HttpResponse bucket_not_found() { return storage_error(404, "Bucket not found", "Bucket not found"); }
net::HttpResponse object_not_found() { return storage_error(404, "not_found", "Object not found"); }
net::HttpResponse not_allowed() {
    return storage_error(403, "Unauthorized", "new row violates row-level security policy");
}

// The characters the platform allows in object keys (letters, digits and a few marks).
bool key_character(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') return true;
    return std::string_view("/!-.*'() &$@=;:+,?").find(c) != std::string_view::npos;
}

std::string_view first_segment(std::string_view name) { return name.substr(0, name.find('/')); }

/// How an object is read: by its public address (no key needed), or with the caller's key.
enum class ReadRoute { by_address, with_key };

struct StoredObject {
    std::string id;
    std::string owner;  // empty: written by the server
    std::string content_type;
    std::int64_t size = 0;
    std::string cache_control;
    std::string created_at;
    std::string updated_at;
};

// "max-age=N" as clients send it; anything else gets the default.
std::string cache_control_of(std::string_view header) {
    if (header.starts_with("max-age=") && header.size() > 8 && header.size() <= 20 &&
        std::all_of(header.begin() + 8, header.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::string(header);
    if (!header.empty() && header.size() <= 12 &&
        std::all_of(header.begin(), header.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return "max-age=" + std::string(header);
    return std::string(default_cache_control);
}

// A declared content type we are willing to store and send back: "type/subtype[; params]".
std::string declared_type(std::string_view header) {
    const bool printable = std::all_of(header.begin(), header.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (header.empty() || header.size() > 255 || !printable || header.find('/') == std::string_view::npos)
        return "application/octet-stream";
    return std::string(header);
}

// The folders between the storage root and `dir`, each made owner-only as it is created.
void make_private_dirs_below(const fs::path& root, const fs::path& dir, std::error_code& ec) {
    fs::path at = root;
    for (const auto& part : dir.lexically_relative(root)) {
        at /= part;
        if (fs::create_directory(at, ec)) fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) return;
    }
}

class StorageService final : public Service {
public:
    explicit StorageService(BackendContext& ctx) : ctx_(ctx), root_(ctx.options.data_dir / "storage") {
        std::error_code ec;
        if (!base::make_private_dir(root_, ec) || !base::make_private_dir(root_ / ".tmp", ec))
            log::error("[Storage] Cannot create the storage folder: {}", ec.message());
    }

    void handle(const net::HttpRequest& r, std::string_view path, const Caller& caller, net::Exchange ex) override {
        try {
            ex.respond(route(r, path, caller));
        } catch (const std::exception& e) {
            log::error("[Storage] {} {} failed: {}", r.method, r.path, e.what());
            ex.respond(storage_error(500, "Internal", "The request could not be completed"));
        }
    }

private:
    net::HttpResponse route(const net::HttpRequest& r, std::string_view path, const Caller& caller) {
        if (!path.starts_with("object/")) return storage_error(404, "not_found", "Route not found");
        path.remove_prefix(7);
        const bool reading = r.method == "GET";
        if (path.starts_with("public/") && reading) return read(path.substr(7), caller, ReadRoute::by_address);
        if (path.starts_with("authenticated/") && reading) return read(path.substr(14), caller, ReadRoute::with_key);
        const auto slash = path.find('/');
        if (slash == std::string_view::npos) {
            if (r.method == "DELETE") return remove_many(r, path, caller);
            return storage_error(404, "not_found", "Route not found");
        }
        if (r.method == "POST")
            return upload(r, path.substr(0, slash), path.substr(slash + 1), caller, r.header("x-upsert") == "true");
        // PUT replaces (or creates) the object, as the platform's update does.
        if (r.method == "PUT") return upload(r, path.substr(0, slash), path.substr(slash + 1), caller, true);
        if (reading) return read(path, caller, ReadRoute::with_key);
        if (r.method == "DELETE") return remove_one(path.substr(0, slash), path.substr(slash + 1), caller);
        return storage_error(405, "Method not allowed", "Method not allowed");
    }

    // --- Writing ---

    // Whether `who` may write `name` in `bucket`: the server anywhere; a user in their own
    // folder, and administrators also in the bucket's shared folders.
    bool may_write(const Bucket& bucket, std::string_view name, const Caller& who) {
        if (who.is_service()) return true;
        if (!who.signed_in() || who.user_id.empty()) return false;
        const std::string_view folder = first_segment(name);
        if (folder == who.user_id && folder.size() < name.size()) return true;
        const bool shared =
            std::find(bucket.admin_folders.begin(), bucket.admin_folders.end(), folder) != bucket.admin_folders.end();
        return shared && folder.size() < name.size() && is_admin(who.user_id);
    }

    bool is_admin(const std::string& user_id) {
        auto st = ctx_.db.prepare("SELECT 1 FROM user_roles WHERE user_id = ? AND role = 'admin'");
        if (!st) return false;
        st->bind(1, user_id);
        auto row = st->step();
        return row && *row;
    }

    net::HttpResponse upload(const net::HttpRequest& r, std::string_view bucket_name, std::string_view name,
                             const Caller& caller, bool upsert) {
        // 1. Every check before anything is written.
        const Bucket* bucket = find_bucket(bucket_name);
        if (!bucket) return bucket_not_found();
        if (auto ok = check_object_name(name); !ok) return storage_error(400, "Invalid Key", ok.error().message);
        if (!may_write(*bucket, name, caller)) return not_allowed();
        if (r.body.size() > bucket->size_limit)
            return storage_error(
                413, "Payload too large",
                "The object exceeded the maximum allowed size of " + std::to_string(bucket->size_limit) + " bytes");
        std::string content_type = declared_type(r.header("content-type"));
        if (bucket->contents == Contents::images) {
            const std::string_view sniffed = sniff_image_type(r.body);
            if (sniffed.empty())
                return storage_error(415, "invalid_mime_type",
                                     "Only PNG, JPEG, GIF and WebP images may be stored in " +
                                         std::string(bucket->name) + "; the file's content is not one of them");
            content_type = std::string(sniffed);
        }
        auto existing = find(bucket->name, name);
        if (!existing) return storage_error(500, "Internal", "The object could not be looked up");
        if (*existing && !upsert) return storage_error(409, "Duplicate", "The resource already exists");
        if (*existing && !caller.is_service() && (*existing)->owner != caller.user_id) return not_allowed();

        // 2. The bytes go to a temporary file, which replaces the object's file inside the
        //    transaction that records it: a failure leaves the old object as it was.
        const fs::path target = root_ / bucket->name / fs::path(std::string(name));
        const fs::path temp = root_ / ".tmp" / new_uuid(ctx_.random);
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            std::error_code mode_ec;
            fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, mode_ec);
            out.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
            if (mode_ec || !out.flush()) {
                std::error_code ignored;
                fs::remove(temp, ignored);
                return storage_error(500, "Internal", "The object could not be written");
            }
        }
        const std::string now = timestamp(ctx_.clock);
        const std::string id = *existing ? (*existing)->id : new_uuid(ctx_.random);
        std::optional<net::HttpResponse> clash;
        auto stored = ctx_.db.transaction([&]() -> Result<void> {
            auto st = ctx_.db.prepare(
                "INSERT INTO storage_objects "
                "(bucket, name, id, owner, content_type, size, cache_control, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (bucket, name) DO UPDATE SET "
                "content_type = excluded.content_type, size = excluded.size, cache_control = excluded.cache_control, "
                "updated_at = excluded.updated_at");
            if (!st) return st.error();
            st->bind(1, bucket->name).bind(2, name).bind(3, id);
            if (caller.signed_in()) {
                st->bind(4, caller.user_id);
            } else {
                st->bind_null(4);
            }
            st->bind(5, content_type).bind(6, static_cast<std::int64_t>(r.body.size()));
            st->bind(7, cache_control_of(r.header("cache-control"))).bind(8, now).bind(9, now);
            if (auto done = st->run(); !done) return done.error();
            std::error_code ec;
            make_private_dirs_below(root_, target.parent_path(), ec);
            if (!ec && fs::is_directory(target)) ec = std::make_error_code(std::errc::is_a_directory);
            if (!ec) fs::rename(temp, target, ec);
            if (ec) {
                clash = storage_error(409, "Duplicate", "The name clashes with an existing folder or object");
                return fail(ec.message());
            }
            return {};
        });
        if (!stored) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            if (clash) return *clash;
            log::error("[Storage] Cannot record {}/{}: {}", bucket->name, name, stored.error().message);
            return storage_error(500, "Internal", "The object could not be stored");
        }
        return json_response(200,
                             json::object{{"Key", std::string(bucket->name) + "/" + std::string(name)}, {"Id", id}});
    }

    // --- Reading ---

    net::HttpResponse read(std::string_view path, const Caller& caller, ReadRoute how) {
        const auto slash = path.find('/');
        if (slash == std::string_view::npos) return object_not_found();
        const Bucket* bucket = find_bucket(path.substr(0, slash));
        if (!bucket) return bucket_not_found();
        const std::string_view name = path.substr(slash + 1);
        if (auto ok = check_object_name(name); !ok) return storage_error(400, "Invalid Key", ok.error().message);
        if (how == ReadRoute::by_address && bucket->visibility != Visibility::open) return bucket_not_found();
        auto object = find(bucket->name, name);
        if (!object) return storage_error(500, "Internal", "The object could not be looked up");
        if (!*object) return object_not_found();
        if (bucket->visibility == Visibility::owner_only && !caller.is_service() &&
            (!caller.signed_in() || (*object)->owner != caller.user_id))
            return object_not_found();

        std::ifstream in(root_ / bucket->name / fs::path(std::string(name)), std::ios::binary);
        if (!in) return object_not_found();
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        net::HttpResponse res{.status = 200, .content_type = (*object)->content_type, .body = std::move(bytes)};
        res.headers.emplace_back("Cache-Control", (*object)->cache_control);
        res.headers.emplace_back("X-Content-Type-Options", "nosniff");
        return res;
    }

    Result<std::optional<StoredObject>> find(std::string_view bucket, std::string_view name) {
        auto st = ctx_.db.prepare(
            "SELECT id, owner, content_type, size, cache_control, created_at, updated_at FROM storage_objects "
            "WHERE bucket = ? AND name = ?");
        if (!st) return st.error();
        st->bind(1, bucket).bind(2, name);
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return std::optional<StoredObject>{};
        return std::optional<StoredObject>(StoredObject{.id = st->text(0),
                                                        .owner = st->is_null(1) ? std::string{} : st->text(1),
                                                        .content_type = st->text(2),
                                                        .size = st->integer(3),
                                                        .cache_control = st->text(4),
                                                        .created_at = st->text(5),
                                                        .updated_at = st->text(6)});
    }

    // --- Deleting ---

    // The caller's own objects only (the server's: any); others are left out, as row-level
    // security leaves them out on the platform.
    bool may_delete(const StoredObject& o, const Caller& who) const {
        return who.is_service() || (who.signed_in() && !who.user_id.empty() && o.owner == who.user_id);
    }

    Result<bool> erase(const Bucket& bucket, std::string_view name) {
        auto st = ctx_.db.prepare("DELETE FROM storage_objects WHERE bucket = ? AND name = ?");
        if (!st) return st.error();
        st->bind(1, bucket.name).bind(2, name);
        if (auto done = st->run(); !done) return done.error();
        const fs::path bucket_dir = root_ / bucket.name;
        fs::path file = bucket_dir / fs::path(std::string(name));
        std::error_code ec;
        fs::remove(file, ec);
        // Folders left empty go too, up to the bucket's own.
        for (fs::path dir = file.parent_path(); dir != bucket_dir && dir.string().size() > bucket_dir.string().size();
             dir = dir.parent_path()) {
            if (!fs::is_empty(dir, ec) || ec || !fs::remove(dir, ec)) break;
        }
        return true;
    }

    json::object describe(const Bucket& bucket, std::string_view name, const StoredObject& o) const {
        return {{"bucket_id", bucket.name},
                {"name", name},
                {"id", o.id},
                {"owner", o.owner.empty() ? json::value(nullptr) : json::value(o.owner)},
                {"created_at", o.created_at},
                {"updated_at", o.updated_at},
                {"metadata",
                 json::object{{"mimetype", o.content_type}, {"size", o.size}, {"cacheControl", o.cache_control}}}};
    }

    net::HttpResponse remove_many(const net::HttpRequest& r, std::string_view bucket_name, const Caller& caller) {
        const Bucket* bucket = find_bucket(bucket_name);
        if (!bucket) return bucket_not_found();
        auto body = parse_json_body(r.body);
        const json::value* prefixes = body ? base::json_member(*body, "prefixes") : nullptr;
        if (!prefixes || !prefixes->is_array() || prefixes->as_array().empty())
            return storage_error(400, "Invalid Input", "Expected {\"prefixes\": [\"<object name>\", ...]}");
        if (prefixes->as_array().size() > max_prefixes)
            return storage_error(400, "Invalid Input",
                                 "At most " + std::to_string(max_prefixes) + " objects per request");
        json::array deleted;
        for (const auto& p : prefixes->as_array()) {
            if (!p.is_string() || !check_object_name(p.as_string())) continue;
            const std::string_view name = p.as_string();
            auto object = find(bucket->name, name);
            if (!object || !*object || !may_delete(**object, caller)) continue;
            if (auto gone = erase(*bucket, name); !gone) {
                log::error("[Storage] Cannot delete {}/{}: {}", bucket->name, name, gone.error().message);
                continue;
            }
            deleted.push_back(describe(*bucket, name, **object));
        }
        return json_response(200, deleted);
    }

    net::HttpResponse remove_one(std::string_view bucket_name, std::string_view name, const Caller& caller) {
        const Bucket* bucket = find_bucket(bucket_name);
        if (!bucket) return bucket_not_found();
        if (auto ok = check_object_name(name); !ok) return storage_error(400, "Invalid Key", ok.error().message);
        auto object = find(bucket->name, name);
        if (!object) return storage_error(500, "Internal", "The object could not be looked up");
        if (!*object || !may_delete(**object, caller)) return object_not_found();
        if (auto gone = erase(*bucket, name); !gone)
            return storage_error(500, "Internal", "The object could not be deleted");
        return json_response(200, json::object{{"message", "Successfully deleted"}});
    }

    BackendContext& ctx_;
    fs::path root_;
};

}  // namespace

std::span<const Bucket> storage_buckets() { return buckets; }

const Bucket* find_bucket(std::string_view name) {
    for (const auto& b : buckets)
        if (b.name == name) return &b;
    return nullptr;
}

std::unique_ptr<Service> make_storage_service(BackendContext& ctx) { return std::make_unique<StorageService>(ctx); }

std::vector<Migration> storage_migrations() { return {{300, "storage_objects", objects_sql}}; }

bool is_public_object_read(const net::HttpRequest& r) {
    return r.method == "GET" && r.path.starts_with(public_read_prefix);
}

Result<void> check_object_name(std::string_view name) {
    const auto bad = [&](std::string_view why) { return fail("Invalid key: " + std::string(why), 400, "InvalidKey"); };
    if (name.empty()) return bad("the name is empty");
    if (name.size() > max_name_length)
        return bad("the name is longer than " + std::to_string(max_name_length) + " bytes");
    if (name.front() == '/') return bad("the name must not start with a slash");
    if (name.find('\\') != std::string_view::npos) return bad("the name must not contain a backslash");
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return bad("the name must not contain control characters");
    if (name.find("..") != std::string_view::npos) return bad("the name must not contain \"..\"");
    std::size_t start = 0;
    for (;;) {
        const auto end = name.find('/', start);
        const std::string_view segment =
            name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.empty()) return bad("the name must not have empty parts (\"//\" or a trailing slash)");
        if (segment == ".") return bad("the name must not have \".\" parts");
        if (segment.size() > max_segment_length)
            return bad("each part of the name must be at most " + std::to_string(max_segment_length) + " bytes");
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (!std::all_of(name.begin(), name.end(), key_character))
        return bad("use letters, digits, spaces and / ! - . * ' ( ) & $ @ = ; : + , ? only");
    return {};
}

std::string_view sniff_image_type(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    return {};
}

}  // namespace zv::backend
