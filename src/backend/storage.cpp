/*
 * Serves object storage over HTTP in the platform's storage shape. It uses a fixed table of
 * buckets, object rows in the storage_objects table, and the bytes as files under the data
 * folder's storage directory, with one folder per bucket. StorageService::handle passes each
 * request to route, which picks upload, read, list, move or copy, sign, or delete by path and
 * method. Each handler checks the bucket, the name through check_object_name and the caller's
 * rights (may_write, may_read, may_delete) before it changes anything. Writes move the file into
 * place inside the database transaction that records the row, so a failed file step fails the
 * whole transaction. Signed addresses carry a token signed with a key derived from the backend's
 * signing key, and read_signed accepts a token only when its url claim equals the requested path.
 */
#include "backend/storage.hpp"

#include "backend/jwt.hpp"
#include "base/json_fields.hpp"
#include "base/text.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zv::backend {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// 2^20 = 1,048,576 bytes; the bucket limits below are 2 and 5 of these, so an avatar may be at
// most 2,097,152 bytes.
constexpr std::size_t mebibyte = 1u << 20;
// Bytes in the whole object name; check_object_name tests this before it walks the parts.
constexpr std::size_t max_name_length = 1024;
constexpr std::size_t max_segment_length = 255;  // a file name on the disk
// sign also uses this as the most paths one batch request may ask to sign.
constexpr std::size_t max_prefixes = 1000;       // names in one bulk delete, as the platform's limit
// cache_control_of falls back to this, and it matches the column default in objects_sql.
constexpr std::string_view default_cache_control = "max-age=3600";
// is_public_object_read matches full request paths against this and the next prefix, so both carry
// the /storage/v1 part that route never sees.
constexpr std::string_view public_read_prefix = "/storage/v1/object/public/";
constexpr std::string_view signed_read_prefix = "/storage/v1/object/sign/";
// The page size list uses when the body gives no limit.
constexpr std::int64_t default_list_limit = 100;
// Larger limits are cut to this: a limit of 5000 yields at most 1000 entries.
constexpr std::int64_t max_list_limit = 1000;
// 365 × 24 × 3600 = 31,536,000 seconds; sign refuses any expiresIn above it.
constexpr std::int64_t max_signed_url_seconds = 365LL * 24 * 3600;

// The fixed bucket table that find_bucket scans by exact name. All four entries are open and
// accept images only. admin_folders lists the first name segments where administrators may write
// besides their own folder.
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
    // statusCode goes out as a string, e.g. "404", beside the numeric HTTP status.
    return json_response(status,
                         json::object{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}
// The missing-bucket answer; read also gives it for a by-address read of a bucket that is not
// open.
net::HttpResponse bucket_not_found() { return storage_error(404, "Bucket not found", "Bucket not found"); }
net::HttpResponse object_not_found() { return storage_error(404, "not_found", "Object not found"); }
// Every refused write or move gets this same 403 body, whatever the rule that failed.
net::HttpResponse not_allowed() {
    return storage_error(403, "Unauthorized", "new row violates row-level security policy");
}

// The characters the platform allows in object keys (letters, digits and a few marks).
bool key_character(char c) {
    // The cast to unsigned char keeps bytes above 127 out of isalnum's undefined range of negative
    // values.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') return true;
    // The space is in this list, so "my photo.png" is a valid key.
    return std::string_view("/!-.*'() &$@=;:+,?").find(c) != std::string_view::npos;
}

// With no slash, find gives npos and substr returns the whole name: "u1/a.png" gives "u1", while
// "a.png" gives "a.png".
std::string_view first_segment(std::string_view name) { return name.substr(0, name.find('/')); }

/// How an object is read: by its public address (no key needed), or with the caller's key.
enum class ReadRoute { by_address, with_key };

// The fields of one storage_objects row other than bucket and name, as find and list read them.
struct StoredObject {
    std::string id;
    // A NULL owner column is also read back as empty, so may_read and may_delete never match it to
    // a user id.
    std::string owner;  // empty: written by the server
    std::string content_type;
    std::int64_t size = 0;
    std::string cache_control;
    std::string created_at;
    std::string updated_at;
};

// "max-age=N" as clients send it; anything else gets the default.
std::string cache_control_of(std::string_view header) {
    // "max-age=60" is kept as sent. The size above 8 demands at least one digit after the '=', and
    // the cap of 20 allows at most 12 digits.
    if (header.starts_with("max-age=") && header.size() > 8 && header.size() <= 20 &&
        std::all_of(header.begin() + 8, header.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::string(header);
    // A bare number such as "600" becomes "max-age=600", with the same 12-digit cap.
    if (!header.empty() && header.size() <= 12 &&
        std::all_of(header.begin(), header.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return "max-age=" + std::string(header);
    // An empty header, or anything else such as "no-cache", gets "max-age=3600".
    return std::string(default_cache_control);
}

// A declared content type we are willing to store and send back: "type/subtype[; params]".
std::string declared_type(std::string_view header) {
    // Only bytes 0x20 to 0x7e count as printable, so a header with CR, LF or non-ASCII bytes falls
    // back.
    const bool printable = std::all_of(header.begin(), header.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (header.empty() || header.size() > 255 || !printable || header.find('/') == std::string_view::npos)
        return "application/octet-stream";
    // In image buckets upload replaces this with the sniffed type, so the declared value is stored
    // only for other content kinds.
    return std::string(header);
}

// The folders between the storage root and `dir`, each made owner-only as it is created.
void make_private_dirs_below(const fs::path& root, const fs::path& dir, std::error_code& ec) {
    // Each level is created on its own so each new folder gets mode 0700; create_directory returns
    // false for folders that already exist, and their mode is left as it is.
    fs::path at = root;
    for (const auto& part : dir.lexically_relative(root)) {
        at /= part;
        if (fs::create_directory(at, ec)) fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace, ec);
        // An error from either creating or setting permissions stops the walk and stays in ec for
        // the caller.
        if (ec) return;
    }
}

// Holds the backend context, which gives the database, clock, random source and keys, and the
// storage root; every handler works from these two members.
class StorageService final : public Service {
public:
    // Uploads are written to root_/.tmp and then renamed into place, so the temporary file sits
    // under the same root as its target. A failure here is only logged, and the service is still
    // built.
    explicit StorageService(BackendContext& ctx) : ctx_(ctx), root_(ctx.options.data_dir / "storage") {
        std::error_code ec;
        if (!base::make_private_dir(root_, ec) || !base::make_private_dir(root_ / ".tmp", ec))
            log::error("[Storage] Cannot create the storage folder: {}", ec.message());
    }

    // Any exception from a handler becomes a 500 with a fixed message; the details go only to the
    // log.
    void handle(const net::HttpRequest& r, std::string_view path, const Caller& caller, net::Exchange ex) override {
        try {
            ex.respond(route(r, path, caller));
        } catch (const std::exception& e) {
            log::error("[Storage] {} {} failed: {}", r.method, r.path, e.what());
            ex.respond(storage_error(500, "Internal", "The request could not be completed"));
        }
    }

private:
    // path is the part after the service's own prefix, e.g. "object/avatars/u1/a.png".
    net::HttpResponse route(const net::HttpRequest& r, std::string_view path, const Caller& caller) {
        if (!path.starts_with("object/")) return storage_error(404, "not_found", "Route not found");
        // Drops the seven characters of "object/".
        path.remove_prefix(7);
        const bool reading = r.method == "GET";
        // Requests on objects rather than of one object; no bucket is named like them.
        if (path.starts_with("list/") && r.method == "POST") return list(r, path.substr(5), caller);
        if (path == "move" && r.method == "POST") return move_or_copy(r, caller, Transfer::move);
        if (path == "copy" && r.method == "POST") return move_or_copy(r, caller, Transfer::copy);
        // GET reads through a token, POST creates tokens; other methods on sign/ get 405.
        if (path.starts_with("sign/")) {
            if (reading) return read_signed(r, path.substr(5));
            if (r.method == "POST") return sign(r, path.substr(5), caller);
            return storage_error(405, "Method not allowed", "Method not allowed");
        }
        // "public/" is 7 characters and "authenticated/" is 14; both strip their word and leave
        // "<bucket>/<name>" for read.
        if (path.starts_with("public/") && reading) return read(path.substr(7), caller, ReadRoute::by_address);
        if (path.starts_with("authenticated/") && reading) return read(path.substr(14), caller, ReadRoute::with_key);
        // With no slash the path names a bucket alone, which only the bulk DELETE uses.
        const auto slash = path.find('/');
        if (slash == std::string_view::npos) {
            if (r.method == "DELETE") return remove_many(r, path, caller);
            return storage_error(404, "not_found", "Route not found");
        }
        // POST creates the object and replaces an existing one only when x-upsert is exactly
        // "true".
        if (r.method == "POST")
            return upload(r, path.substr(0, slash), path.substr(slash + 1), caller, r.header("x-upsert") == "true");
        // PUT replaces (or creates) the object, as the platform's update does.
        if (r.method == "PUT") return upload(r, path.substr(0, slash), path.substr(slash + 1), caller, true);
        // A GET on "<bucket>/<name>" is read with the caller's key, like the "authenticated/"
        // route.
        if (reading) return read(path, caller, ReadRoute::with_key);
        if (r.method == "DELETE") return remove_one(path.substr(0, slash), path.substr(slash + 1), caller);
        return storage_error(405, "Method not allowed", "Method not allowed");
    }

    // --- Writing ---

    // Whether `who` may write `name` in `bucket`: the server anywhere; a user in their own
    // folder, and administrators also in the bucket's shared folders.
    bool may_write(const Bucket& bucket, std::string_view name, const Caller& who) {
        // The server is checked first, so it needs no user id and may write any name.
        if (who.is_service()) return true;
        if (!who.signed_in() || who.user_id.empty()) return false;
        const std::string_view folder = first_segment(name);
        // The size test requires something after the folder: user "u1" may write "u1/a.png" but
        // not an object named just "u1".
        if (folder == who.user_id && folder.size() < name.size()) return true;
        const bool shared =
            std::find(bucket.admin_folders.begin(), bucket.admin_folders.end(), folder) != bucket.admin_folders.end();
        // The database is queried only for a shared folder, so most writes outside the caller's
        // folder are refused without a query.
        return shared && folder.size() < name.size() && is_admin(who.user_id);
    }

    bool is_admin(const std::string& user_id) {
        auto st = ctx_.db.prepare("SELECT 1 FROM user_roles WHERE user_id = ? AND role = 'admin'");
        // A statement that cannot be prepared counts as "not an administrator".
        if (!st) return false;
        st->bind(1, user_id);
        auto row = st->step();
        // step yields a Result of bool; it is true only when a matching row was found.
        return row && *row;
    }

    // Checks bucket, name, rights, size, type and any existing object in that order, then writes a
    // temporary file and records the row while moving the file into place.
    net::HttpResponse upload(const net::HttpRequest& r, std::string_view bucket_name, std::string_view name,
                             const Caller& caller, bool upsert) {
        // 1. Every check before anything is written.
        const Bucket* bucket = find_bucket(bucket_name);
        if (!bucket) return bucket_not_found();
        if (auto ok = check_object_name(name); !ok) return storage_error(400, "Invalid Key", ok.error().message);
        if (!may_write(*bucket, name, caller)) return not_allowed();
        // Compared in bytes against the bucket limit: 2,097,152 bytes pass for avatars, and one
        // byte more gets 413.
        if (r.body.size() > bucket->size_limit)
            return storage_error(
                413, "Payload too large",
                "The object exceeded the maximum allowed size of " + std::to_string(bucket->size_limit) + " bytes");
        std::string content_type = declared_type(r.header("content-type"));
        // For image buckets the bytes decide the type; the declared content-type is dropped.
        if (bucket->contents == Contents::images) {
            const std::string_view sniffed = sniff_image_type(r.body);
            if (sniffed.empty())
                return storage_error(415, "invalid_mime_type",
                                     "Only PNG, JPEG, GIF and WebP images may be stored in " +
                                         std::string(bucket->name) + "; the file's content is not one of them");
            content_type = std::string(sniffed);
        }
        auto existing = find(bucket->name, name);
        // A database error on lookup is a 500, kept apart from "no such object".
        if (!existing) return storage_error(500, "Internal", "The object could not be looked up");
        if (*existing && !upsert) return storage_error(409, "Duplicate", "The resource already exists");
        // Only the server may replace an object owned by someone else; a user replacing their own
        // keeps the original owner through the upsert.
        if (*existing && !caller.is_service() && (*existing)->owner != caller.user_id) return not_allowed();

        // 2. The bytes go to a temporary file, which replaces the object's file inside the
        //    transaction that records it: a failure leaves the old object as it was.
        const fs::path target = root_ / bucket->name / fs::path(std::string(name));
        // A fresh uuid per upload keeps concurrent uploads from sharing a temporary file.
        const fs::path temp = root_ / ".tmp" / new_uuid(ctx_.random);
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            std::error_code mode_ec;
            // Permissions are set before the bytes are written; a failure there or in the write
            // removes the temporary file.
            fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, mode_ec);
            out.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
            if (mode_ec || !out.flush()) {
                std::error_code ignored;
                fs::remove(temp, ignored);
                return storage_error(500, "Internal", "The object could not be written");
            }
        }
        const std::string now = timestamp(ctx_.clock);
        // A replaced object keeps its id, so the id stays stable across upserts.
        const std::string id = *existing ? (*existing)->id : new_uuid(ctx_.random);
        std::optional<net::HttpResponse> clash;
        auto stored = ctx_.db.transaction([&]() -> Result<void> {
            // On conflict the existing row's id, owner and created_at stay as they were; only
            // type, size, cache control and updated_at change.
            auto st = ctx_.db.prepare(
                "INSERT INTO storage_objects "
                "(bucket, name, id, owner, content_type, size, cache_control, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (bucket, name) DO UPDATE SET "
                "content_type = excluded.content_type, size = excluded.size, cache_control = excluded.cache_control, "
                "updated_at = excluded.updated_at");
            if (!st) return st.error();
            st->bind(1, bucket->name).bind(2, name).bind(3, id);
            // A caller who is not signed in can get here only as the server, since may_write
            // refuses everyone else, and is stored as a NULL owner.
            if (caller.signed_in()) {
                st->bind(4, caller.user_id);
            } else {
                st->bind_null(4);
            }
            st->bind(5, content_type).bind(6, static_cast<std::int64_t>(r.body.size()));
            st->bind(7, cache_control_of(r.header("cache-control"))).bind(8, now).bind(9, now);
            if (auto done = st->run(); !done) return done.error();
            std::error_code ec;
            // Folders are made after the row is written, inside the transaction, so an error here
            // fails the transaction along with the row.
            make_private_dirs_below(root_, target.parent_path(), ec);
            // If the target name is already a folder, e.g. "u1/a" when "u1/a/b.png" exists, the
            // upload is refused rather than renamed over it.
            if (!ec && fs::is_directory(target)) ec = std::make_error_code(std::errc::is_a_directory);
            // rename replaces an existing file at the target, which is how an upsert swaps the
            // bytes.
            if (!ec) fs::rename(temp, target, ec);
            if (ec) {
                // Any file error in this step is answered as a 409 clash; the outer code checks
                // clash before it falls back to a 500.
                clash = storage_error(409, "Duplicate", "The name clashes with an existing folder or object");
                return fail(ec.message());
            }
            return {};
        });
        if (!stored) {
            std::error_code ignored;
            // After a successful rename the temporary file is gone already; the removal matters
            // only on failure.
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
        // path is "<bucket>/<name>"; without a slash there is no object to name.
        const auto slash = path.find('/');
        if (slash == std::string_view::npos) return object_not_found();
        const Bucket* bucket = find_bucket(path.substr(0, slash));
        if (!bucket) return bucket_not_found();
        const std::string_view name = path.substr(slash + 1);
        if (auto ok = check_object_name(name); !ok) return storage_error(400, "Invalid Key", ok.error().message);
        // A by-address read of a bucket that is not open answers as if the bucket did not exist.
        if (how == ReadRoute::by_address && bucket->visibility != Visibility::open) return bucket_not_found();
        auto object = find(bucket->name, name);
        if (!object) return storage_error(500, "Internal", "The object could not be looked up");
        // An object the caller may not read gets the same 404 as a missing one, so its existence
        // is not revealed.
        if (!*object || !may_read(*bucket, **object, caller)) return object_not_found();
        return object_bytes(*bucket, name, **object);
    }

    // Open buckets are read by anyone; the others only by the object's owner (and the server).
    static bool may_read(const Bucket& bucket, const StoredObject& o, const Caller& who) {
        // Owner match requires a non-empty user id, so server-written objects with an empty owner
        // are read by users only in open buckets.
        return bucket.visibility == Visibility::open || who.is_service() ||
               (who.signed_in() && !who.user_id.empty() && o.owner == who.user_id);
    }

    net::HttpResponse object_bytes(const Bucket& bucket, std::string_view name, const StoredObject& o) {
        // The whole file is read into memory before the answer is built.
        std::ifstream in(root_ / bucket.name / fs::path(std::string(name)), std::ios::binary);
        // A row whose file cannot be opened is answered as not found.
        if (!in) return object_not_found();
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        net::HttpResponse res{.status = 200, .content_type = o.content_type, .body = std::move(bytes)};
        res.headers.emplace_back("Cache-Control", o.cache_control);
        // nosniff asks browsers to keep to the stored type rather than guess from the bytes.
        res.headers.emplace_back("X-Content-Type-Options", "nosniff");
        return res;
    }

    // --- Listing ---

    // POST object/list/<bucket> {prefix, limit, offset, sortBy: {column, order}, search}: the
    // files and folders directly inside the folder `prefix` that the caller may read; folders
    // first by name, then files in the order asked for.
    net::HttpResponse list(const net::HttpRequest& r, std::string_view bucket_name, const Caller& caller) {
        const Bucket* bucket = find_bucket(bucket_name);
        if (!bucket) return bucket_not_found();
        // An empty body is read as {}, so all fields take their defaults.
        auto body = parse_json_body(r.body.empty() ? std::string_view("{}") : std::string_view(r.body));
        if (!body || !body->is_object()) return storage_error(400, "Invalid Input", "Expected a JSON object");
        // 1. What is asked for.
        std::string prefix(json_text_or(*body, "prefix", ""));
        while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        // Trailing slashes were trimmed just above, so "u1/" and "u1" list the same folder; an
        // empty prefix lists the bucket root.
        if (!prefix.empty())
            if (auto ok = check_object_name(prefix); !ok) return storage_error(400, "Invalid Key", ok.error().message);
        // Negative or fractional limit and offset values get 400; values that are absent or null
        // take the defaults 100 and 0.
        const auto limit = json_count(*body, "limit", default_list_limit);
        const auto offset = json_count(*body, "offset", 0);
        if (!limit || !offset) return storage_error(400, "Invalid Input", "limit and offset must be whole numbers >= 0");
        // Lowercased here and matched against the lowercased start of each entry, so "PIC" finds
        // "pics".
        const std::string search = base::lower_ascii(json_text_or(*body, "search", ""));
        std::string column = "name";
        bool descending = false;
        if (const auto* sort = base::json_member(*body, "sortBy"); sort && sort->is_object()) {
            column = json_text_or(*sort, "column", "name");
            descending = base::lower_ascii(json_text_or(*sort, "order", "asc")) == "desc";
        }
        // This check matters because column is pasted into the SQL below; only these four names
        // can reach it.
        if (column != "name" && column != "created_at" && column != "updated_at" && column != "last_accessed_at")
            return storage_error(400, "Invalid Input",
                                 "sortBy.column must be name, created_at, updated_at or last_accessed_at");
        // No access time is stored, so last_accessed_at sorts by updated_at.
        if (column == "last_accessed_at") column = "updated_at";

        // 2. The objects under the folder (names bound, the LIKE marks of the prefix escaped).
        std::string pattern;
        // Escapes the LIKE wildcards and the escape mark itself: prefix "a_b" becomes the pattern
        // "a\_b/%".
        for (const char c : prefix) {
            if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
            pattern.push_back(c);
        }
        // At the root "%" matches every name in the bucket.
        pattern += prefix.empty() ? "%" : "/%";
        auto st = ctx_.db.prepare(
            "SELECT name, id, owner, content_type, size, cache_control, created_at, updated_at FROM storage_objects "
            "WHERE bucket = ? AND name LIKE ? ESCAPE '\\' ORDER BY " + column + (descending ? " DESC" : " ASC") +
            ", name ASC");
        if (!st) return storage_error(500, "Internal", "The objects could not be listed");
        st->bind(1, bucket->name).bind(2, pattern);
        std::vector<std::string> folders;
        json::array files;
        // Characters to strip from each name: for prefix "u1" it is 3, covering "u1/".
        const std::size_t skip = prefix.empty() ? 0 : prefix.size() + 1;
        for (;;) {
            auto row = st->step();
            if (!row) return storage_error(500, "Internal", "The objects could not be listed");
            if (!*row) break;
            const std::string name = st->text(0);
            // Repeats the prefix test byte by byte and drops rows the LIKE matched that do not
            // start with exactly prefix + "/", as well as names no longer than that.
            if (name.size() <= skip || (skip && name.compare(0, skip, prefix + "/") != 0)) continue;
            StoredObject o{.id = st->text(1),
                           .owner = st->is_null(2) ? std::string{} : st->text(2),
                           .content_type = st->text(3),
                           .size = st->integer(4),
                           .cache_control = st->text(5),
                           .created_at = st->text(6),
                           .updated_at = st->text(7)};
            // Rights are checked row by row, so unreadable objects leave no file or folder trace
            // unless another readable object shows the folder.
            if (!may_read(*bucket, o, caller)) continue;
            const std::string_view inside = std::string_view(name).substr(skip);
            const auto slash = inside.find('/');
            // The first part below the prefix: with prefix "u1", "u1/pics/a.png" gives "pics" (a
            // folder) and "u1/a.png" gives "a.png" (a file).
            const std::string entry(inside.substr(0, slash));
            // The search filters folders and files alike, by the start of the entry name.
            if (!search.empty() && !base::lower_ascii(entry).starts_with(search)) continue;
            if (slash != std::string_view::npos) {
                // A folder is listed once however many objects lie beneath it.
                if (std::find(folders.begin(), folders.end(), entry) == folders.end()) folders.push_back(entry);
                continue;
            }
            // The full description is reused, with name cut to the entry and bucket_id and owner
            // removed.
            json::object file = describe(*bucket, name, o);
            file["name"] = entry;
            file["last_accessed_at"] = o.updated_at;
            file.erase("bucket_id");
            file.erase("owner");
            files.push_back(std::move(file));
        }
        // Folders are sorted by name on their own and reversed only for a descending name sort;
        // for other columns they stay ascending.
        std::sort(folders.begin(), folders.end());
        if (descending && column == "name") std::reverse(folders.begin(), folders.end());

        // 3. The page.
        json::array entries;
        // Folders come first, with nulls where files have ids, times and metadata.
        for (const auto& folder : folders)
            entries.push_back(json::object{{"name", folder},
                                           {"id", nullptr},
                                           {"updated_at", nullptr},
                                           {"created_at", nullptr},
                                           {"last_accessed_at", nullptr},
                                           {"metadata", nullptr}});
        for (auto& file : files) entries.push_back(std::move(file));
        json::array page;
        // Paging happens in memory after the full scan; an offset past the end gives an empty
        // page.
        const auto first = static_cast<std::size_t>(std::min<std::int64_t>(*offset, entries.size()));
        // A limit of 0 gives an empty page, and limits above 1000 are cut to 1000.
        const auto count = static_cast<std::size_t>(std::min(*limit, max_list_limit));
        for (std::size_t i = first; i < entries.size() && page.size() < count; ++i) page.push_back(std::move(entries[i]));
        return json_response(200, page);
    }

    // fallback is used whenever base::json_text gives no value for key.
    static std::string json_text_or(const json::value& v, std::string_view key, std::string_view fallback) {
        return base::json_text(v, key).value_or(std::string(fallback));
    }

    // A whole number >= 0 under `key`, or `fallback` when absent; nothing when it is something else.
    static std::optional<std::int64_t> json_count(const json::value& v, std::string_view key, std::int64_t fallback) {
        const json::value* n = base::json_member(v, key);
        // Absent or null means the fallback, e.g. limit 100 in list.
        if (!n || n->is_null()) return fallback;
        // A negative int64 falls through every branch below and gives nothing, so list and sign
        // refuse it.
        if (n->is_int64() && n->get_int64() >= 0) return n->get_int64();
        // Values above the int64 range are clamped to its largest value instead of being refused.
        if (n->is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(n->get_uint64(), std::numeric_limits<std::int64_t>::max()));
        // A whole double such as 3.0 gives 3; 2.5 gives nothing.
        if (n->is_double() && n->get_double() >= 0 && n->get_double() == static_cast<double>(static_cast<std::int64_t>(n->get_double())))
            return static_cast<std::int64_t>(n->get_double());
        return std::nullopt;
    }

    // --- Moving and copying ---

    enum class Transfer { move, copy };

    // POST object/move or object/copy {bucketId, sourceKey, destinationKey, destinationBucket}:
    // a move needs the caller to own the source, a copy to be able to read it; both need the
    // caller to be able to write the destination, which must be free, and the destination
    // bucket's limits to take the object.
    net::HttpResponse move_or_copy(const net::HttpRequest& r, const Caller& caller, Transfer how) {
        auto body = parse_json_body(r.body);
        if (!body || !body->is_object()) return storage_error(400, "Invalid Input", "Expected a JSON object");
        const std::string from_bucket_name = json_text_or(*body, "bucketId", "");
        // With no destinationBucket the object stays in its own bucket.
        const std::string to_bucket_name = json_text_or(*body, "destinationBucket", from_bucket_name);
        const std::string from = json_text_or(*body, "sourceKey", "");
        const std::string to = json_text_or(*body, "destinationKey", "");
        const Bucket* source_bucket = find_bucket(from_bucket_name);
        // An empty destinationBucket string also falls back to the source bucket.
        const Bucket* target_bucket = find_bucket(to_bucket_name.empty() ? from_bucket_name : to_bucket_name);
        if (!source_bucket || !target_bucket) return bucket_not_found();
        // Both names pass check_object_name, so a missing sourceKey or destinationKey (read as
        // empty) gets 400.
        for (const auto& name : {from, to})
            if (auto ok = check_object_name(name); !ok) return storage_error(400, "Invalid Key", ok.error().message);

        // 1. The source, as the caller may use it.
        auto source = find(source_bucket->name, from);
        if (!source) return storage_error(500, "Internal", "The object could not be looked up");
        if (!*source || !may_read(*source_bucket, **source, caller)) return object_not_found();
        // A move also removes the source, so it needs the same right as a delete; a copy needs
        // only read rights.
        if (how == Transfer::move && !may_delete(**source, caller)) return not_allowed();
        // 2. The destination.
        if (!may_write(*target_bucket, to, caller)) return not_allowed();
        // The stored size is checked against the destination bucket, since the source bucket's
        // limit may be larger.
        if (static_cast<std::size_t>((*source)->size) > target_bucket->size_limit)
            return storage_error(413, "Payload too large",
                                 "The object exceeded the maximum allowed size of " +
                                     std::to_string(target_bucket->size_limit) + " bytes");
        // The stored content type decides here; the bytes are not sniffed again.
        if (target_bucket->contents == Contents::images && !is_image_type((*source)->content_type))
            return storage_error(415, "invalid_mime_type",
                                 "Only PNG, JPEG, GIF and WebP images may be stored in " +
                                     std::string(target_bucket->name));
        auto existing = find(target_bucket->name, to);
        if (!existing) return storage_error(500, "Internal", "The object could not be looked up");
        // Move and copy never overwrite; an existing destination row gets 409.
        if (*existing) return storage_error(409, "Duplicate", "The resource already exists");

        // 3. The row and the file change together: a failure leaves the source as it was.
        const fs::path source_file = root_ / source_bucket->name / fs::path(from);
        const fs::path target_file = root_ / target_bucket->name / fs::path(to);
        const std::string now = timestamp(ctx_.clock);
        // A move keeps the object's id, while a copy is a new object with a new id.
        const std::string id = how == Transfer::move ? (*source)->id : new_uuid(ctx_.random);
        auto done = ctx_.db.transaction([&]() -> Result<void> {
            // A move renames the row in place; a copy duplicates type, size and cache control with
            // the caller as owner and new timestamps.
            Result<Statement> st = how == Transfer::move
                                       ? ctx_.db.prepare("UPDATE storage_objects SET bucket = ?, name = ?, updated_at = ? "
                                                         "WHERE bucket = ? AND name = ?")
                                       : ctx_.db.prepare(
                                             "INSERT INTO storage_objects (bucket, name, id, owner, content_type, size, "
                                             "cache_control, created_at, updated_at) SELECT ?, ?, ?, ?, content_type, "
                                             "size, cache_control, ?, ? FROM storage_objects WHERE bucket = ? AND name = ?");
            if (!st) return st.error();
            if (how == Transfer::move) {
                st->bind(1, target_bucket->name).bind(2, to).bind(3, now).bind(4, source_bucket->name).bind(5, from);
            } else {
                st->bind(1, target_bucket->name).bind(2, to).bind(3, id);
                if (caller.signed_in())
                    st->bind(4, caller.user_id);
                else
                    st->bind_null(4);
                st->bind(5, now).bind(6, now).bind(7, source_bucket->name).bind(8, from);
            }
            if (auto ran = st->run(); !ran) return ran.error();
            std::error_code ec;
            make_private_dirs_below(root_, target_file.parent_path(), ec);
            // A file already at the target fails the step even though no row names it.
            if (!ec && fs::exists(target_file)) ec = std::make_error_code(std::errc::file_exists);
            if (!ec) {
                if (how == Transfer::move)
                    fs::rename(source_file, target_file, ec);
                else
                    fs::copy_file(source_file, target_file, ec);
            }
            // Any file error fails the transaction, so the row change is undone and the source
            // stays as it was.
            if (ec) return fail(ec.message());
            return {};
        });
        // Unlike upload, a file clash here is answered as a 500.
        if (!done) {
            log::error("[Storage] Cannot {} {}/{}: {}", how == Transfer::move ? "move" : "copy", source_bucket->name,
                       from, done.error().message);
            return storage_error(500, "Internal", "The object could not be written");
        }
        if (how == Transfer::move) {
            // The source's folders that the move left empty are removed.
            prune_empty_folders(*source_bucket, source_file);
            return json_response(200, json::object{{"message", "Successfully moved"}});
        }
        return json_response(200, json::object{{"Key", std::string(target_bucket->name) + "/" + to}, {"Id", id}});
    }

    // The same four types that sniff_image_type can return.
    static bool is_image_type(std::string_view type) {
        return type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp";
    }

    // --- Signed addresses ---

    // Tokens of signed addresses are signed with a key of their own, made from the backend's
    // secret: one can never pass for an access token, nor an access token for one.
    std::string url_signing_key() const { return signed_url_key(ctx_.keys); }

    // POST object/sign/<bucket>/<name> {expiresIn}: an address that reads the object without a
    // key until it expires. POST object/sign/<bucket> {expiresIn, paths}: one for each path.
    net::HttpResponse sign(const net::HttpRequest& r, std::string_view path, const Caller& caller) {
        // expiresIn is checked before the bucket, so a bad value gets 400 even for an unknown
        // bucket.
        auto body = parse_json_body(r.body);
        if (!body || !body->is_object()) return storage_error(400, "Invalid Input", "Expected a JSON object");
        // The fallback of 0 makes a missing expiresIn fail the range check.
        const auto seconds = json_count(*body, "expiresIn", 0);
        if (!seconds || *seconds <= 0 || *seconds > max_signed_url_seconds)
            return storage_error(400, "Invalid Input",
                                 "expiresIn must be a whole number of seconds from 1 to " +
                                     std::to_string(max_signed_url_seconds));
        const auto slash = path.find('/');
        // Without a slash the whole path is the bucket name and the batch form with paths applies.
        const Bucket* bucket = find_bucket(path.substr(0, slash));
        if (!bucket) return bucket_not_found();
        if (slash != std::string_view::npos) {
            auto url = signed_url(*bucket, path.substr(slash + 1), caller, *seconds);
            // The status comes from signed_url (400, 404 or 500), but the error code is always
            // "not_found".
            if (!url) return storage_error(url.error().status, "not_found", url.error().message);
            return json_response(200, json::object{{"signedURL", *url}});
        }
        const json::value* paths = base::json_member(*body, "paths");
        // More than 1000 paths in one request are refused.
        if (!paths || !paths->is_array() || paths->as_array().size() > max_prefixes)
            return storage_error(400, "Invalid Input", "Expected {\"expiresIn\", \"paths\": [...]}");
        json::array out;
        for (const auto& p : paths->as_array()) {
            // A non-string entry becomes an empty name, which check_object_name rejects, so that
            // entry gets a null signedURL and an error.
            const std::string name = p.is_string() ? std::string(p.as_string()) : std::string{};
            auto url = signed_url(*bucket, name, caller, *seconds);
            out.push_back(json::object{{"path", name},
                                       {"signedURL", url ? json::value(*url) : json::value(nullptr)},
                                       {"error", url ? json::value(nullptr) : json::value(url.error().message)}});
        }
        return json_response(200, out);
    }

    Result<std::string> signed_url(const Bucket& bucket, std::string_view name, const Caller& caller,
                                   std::int64_t seconds) {
        // A token is issued only for an object that exists and that the caller may read at signing
        // time.
        if (auto ok = check_object_name(name); !ok) return fail(ok.error().message, 400);
        auto object = find(bucket.name, name);
        if (!object) return fail("The object could not be looked up", 500);
        if (!*object || !may_read(bucket, **object, caller)) return fail("Object not found", 404);
        const std::string url = std::string(bucket.name) + "/" + std::string(name);
        const std::int64_t now = ctx_.now_seconds();
        // exp is now + seconds: signed at 1000 with 3600 seconds, the token carries exp 4600.
        const std::string token = jwt_sign({{"url", url}, {"iat", now}, {"exp", now + seconds}}, url_signing_key());
        // The address is relative to the storage service, e.g.
        // "/object/sign/avatars/u1/a.png?token=...".
        return "/object/sign/" + url + "?token=" + token;
    }

    // GET object/sign/<bucket>/<name>?token=...: the object, when the token was signed here for
    // this very object and has not expired. No key is needed: the token is the proof.
    net::HttpResponse read_signed(const net::HttpRequest& r, std::string_view path) {
        const auto token = r.query_param("token");
        if (!token || token->empty()) return storage_error(400, "InvalidJWT", "Missing token");
        // Verified with the signed-address key and the current time, so access tokens signed with
        // the main key do not pass.
        auto claims = jwt_verify(*token, url_signing_key(), ctx_.now_seconds());
        if (!claims) return storage_error(400, "InvalidJWT", claims.error().message);
        const auto* url = claims->if_contains("url");
        // The url claim must equal the requested path exactly: a token for "avatars/u1/a.png"
        // cannot read "avatars/u1/b.png".
        if (!claims->contains("exp") || !url || !url->is_string() || url->as_string() != path)
            return storage_error(400, "InvalidSignature", "The token was not signed for this object");
        const auto slash = path.find('/');
        if (slash == std::string_view::npos) return object_not_found();
        const Bucket* bucket = find_bucket(path.substr(0, slash));
        if (!bucket) return bucket_not_found();
        const std::string_view name = path.substr(slash + 1);
        if (auto ok = check_object_name(name); !ok) return storage_error(400, "Invalid Key", ok.error().message);
        auto object = find(bucket->name, name);
        if (!object) return storage_error(500, "Internal", "The object could not be looked up");
        // No rights check follows, since the token stands in for the caller; a deleted object
        // still gets 404.
        if (!*object) return object_not_found();
        return object_bytes(*bucket, name, **object);
    }

    // The outer Result fails on a database error; an empty optional means no such row.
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

    // The row goes first; file removal errors are ignored, so success depends only on the row
    // deletion.
    Result<bool> erase(const Bucket& bucket, std::string_view name) {
        auto st = ctx_.db.prepare("DELETE FROM storage_objects WHERE bucket = ? AND name = ?");
        if (!st) return st.error();
        st->bind(1, bucket.name).bind(2, name);
        if (auto done = st->run(); !done) return done.error();
        const fs::path bucket_dir = root_ / bucket.name;
        fs::path file = bucket_dir / fs::path(std::string(name));
        std::error_code ec;
        // A file already missing is not treated as an error.
        fs::remove(file, ec);
        prune_empty_folders(bucket, file);
        return true;
    }

    // Folders left empty by a removed file go too, up to the bucket's own.
    void prune_empty_folders(const Bucket& bucket, const fs::path& file) {
        const fs::path bucket_dir = root_ / bucket.name;
        std::error_code ec;
        // The length test also ends the walk if dir is not below the bucket folder, e.g. after
        // parent_path reaches the root.
        for (fs::path dir = file.parent_path(); dir != bucket_dir && dir.string().size() > bucket_dir.string().size();
             dir = dir.parent_path()) {
            // A folder that is not empty, cannot be checked or cannot be removed ends the climb.
            if (!fs::is_empty(dir, ec) || ec || !fs::remove(dir, ec)) break;
        }
    }

    // The platform's object record; an empty owner becomes JSON null.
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

    // Deletes each listed name the caller may delete and answers with the records of those
    // actually removed; bad names, missing objects, lookup failures and other users' objects are
    // skipped without an error.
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
            // Entries that are not strings or fail check_object_name are skipped quietly rather
            // than failing the request.
            if (!p.is_string() || !check_object_name(p.as_string())) continue;
            const std::string_view name = p.as_string();
            auto object = find(bucket->name, name);
            if (!object || !*object || !may_delete(**object, caller)) continue;
            // A failed erase is logged and the object is left out of the answer.
            if (auto gone = erase(*bucket, name); !gone) {
                log::error("[Storage] Cannot delete {}/{}: {}", bucket->name, name, gone.error().message);
                continue;
            }
            deleted.push_back(describe(*bucket, name, **object));
        }
        return json_response(200, deleted);
    }

    // An object the caller may not delete gets the same 404 as a missing one.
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

// All four buckets in table order.
std::span<const Bucket> storage_buckets() { return buckets; }

// A linear scan by exact, case-sensitive name; nullptr for unknown names.
const Bucket* find_bucket(std::string_view name) {
    for (const auto& b : buckets)
        if (b.name == name) return &b;
    return nullptr;
}

std::unique_ptr<Service> make_storage_service(BackendContext& ctx) { return std::make_unique<StorageService>(ctx); }

// The single migration that creates storage_objects and its owner index.
std::vector<Migration> storage_migrations() { return {{300, "storage_objects", objects_sql}}; }

std::string signed_url_key(const Keys& keys) { return sha256_hex("storage-signed-url:" + keys.signing_key); }

// True only for GETs under the public or signed read paths; the other storage routes are not
// matched.
bool is_public_object_read(const net::HttpRequest& r) {
    return r.method == "GET" && (r.path.starts_with(public_read_prefix) || r.path.starts_with(signed_read_prefix));
}

Result<void> check_object_name(std::string_view name) {
    // Every refusal is a 400 with the code "InvalidKey" and a message naming the rule broken.
    const auto bad = [&](std::string_view why) { return fail("Invalid key: " + std::string(why), 400, "InvalidKey"); };
    if (name.empty()) return bad("the name is empty");
    if (name.size() > max_name_length)
        return bad("the name is longer than " + std::to_string(max_name_length) + " bytes");
    // A trailing slash is caught by the empty-part check below.
    if (name.front() == '/') return bad("the name must not start with a slash");
    if (name.find('\\') != std::string_view::npos) return bad("the name must not contain a backslash");
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return bad("the name must not contain control characters");
    // Any ".." is refused, even inside a part such as "a..b.png".
    if (name.find("..") != std::string_view::npos) return bad("the name must not contain \"..\"");
    std::size_t start = 0;
    // Walks the parts between slashes: "u1//a" fails on the empty middle part and "u1/" on the
    // empty last one.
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
    // The character check comes last, so earlier rules give the more specific messages.
    if (!std::all_of(name.begin(), name.end(), key_character))
        return bad("use letters, digits, spaces and / ! - . * ' ( ) & $ @ = ; : + , ? only");
    return {};
}

// Compares the first bytes with the signature of each of the four formats; anything else gives an
// empty view.
std::string_view sniff_image_type(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
    // WebP needs 12 bytes: "RIFF" at the start and "WEBP" at offsets 8 to 11; the four bytes
    // between are not checked.
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    return {};
}

}  // namespace zv::backend
