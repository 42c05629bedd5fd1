/*
 * Drives the storage endpoints over HTTP against a backend started by BackendFixture. It also
 * checks name validation, bucket declarations and image sniffing directly. StorageFixture starts
 * the server in its constructor. send opens a fresh HttpClient per request, adding the anon apikey
 * unless ApiKey::none is given, plus a bearer token when one is supplied. sign_up creates users
 * through the auth endpoint and returns their id and access token for later uploads. files()
 * snapshots what is on disk under the storage folder, so tests can compare before and after to
 * prove a refused request wrote nothing.
 */
#include "backend/storage.hpp"

#include "backend/public_schema.hpp"
#include "backend_fixture.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

using namespace zv;
using namespace zv::backend;
using zv::testing::BackendFixture;
using zv::testing::SimpleResponse;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The length is passed explicitly so the string holds exactly these eight bytes.
const std::string png_magic("\x89PNG\r\n\x1a\n", 8);

/// Bytes that start like a PNG file, `size` long in all.
std::string png(std::size_t size = 64, char fill = 'p') {
    std::string b = png_magic;
    // Sizes below the signature length are raised to it. For example, png(4) still yields the 8
    // signature bytes, and png(300) is those 8 bytes followed by 292 fill characters.
    b.resize(std::max(size, b.size()), fill);
    return b;
}

struct User {
    std::string id;
    std::string email;
    std::string token;
};

// none sends no apikey header at all, as a browser loading an image would.
enum class ApiKey { anon, none };

struct StorageFixture {
    BackendFixture f;

    StorageFixture() { f.start(); }

    SimpleResponse send(const std::string& method, const std::string& target, const std::string& body = {},
                        const std::string& bearer = {}, Headers headers = {}, ApiKey key = ApiKey::anon) {
        // A new client per call, so no connection state carries between requests.
        zv::testing::HttpClient c(f.server().port());
        // headers is a by-value copy, so appending here never changes the caller's list.
        if (key == ApiKey::anon) headers.emplace_back("apikey", f.server().anon_key());
        if (!bearer.empty()) headers.emplace_back("Authorization", "Bearer " + bearer);
        return c.request(method, target, headers, body);
    }

    // Passing headers replaces the default entirely, so callers that pass their own must include
    // Content-Type themselves.
    SimpleResponse upload(const std::string& bucket_and_name, const std::string& bytes, const std::string& bearer,
                          Headers headers = {{"Content-Type", "image/png"}}) {
        return send("POST", "/storage/v1/object/" + bucket_and_name, bytes, bearer, std::move(headers));
    }

    User sign_up(const std::string& email) {
        // Every test user gets the same password. The response's user id and access token identify
        // the user in later storage calls.
        const auto r = f.call("POST", "/auth/v1/signup",
                              json::serialize(json::object{{"email", email}, {"password", "correct-Horse-9-battery"}}));
        EXPECT_EQ(r.status, 200) << r.body;
        const auto v = BackendFixture::json(r);
        return {.id = std::string(v.at("user").at("id").as_string()),
                .email = email,
                .token = std::string(v.at("access_token").as_string())};
    }

    // Objects are stored under this folder as bucket/name, as the upload test reads back.
    fs::path root() const { return f.dir() / "backend" / "storage"; }

    /// Every file under the storage folder, relative to it.
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root()))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), root()).generic_string());
        return out;
    }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// A non-object body becomes an empty object, so the field checks fail cleanly without throwing.
json::object body_of(const SimpleResponse& r) {
    auto v = BackendFixture::json(r);
    return v.is_object() ? v.as_object() : json::object{};
}

/// A storage error's whole shape: {"statusCode": "<status>", "error", "message"}.
void expect_storage_error(const SimpleResponse& r, int status, std::string_view error,
                          std::string_view message_part = {}) {
    EXPECT_EQ(r.status, status) << r.body;
    const auto o = body_of(r);
    // statusCode is expected as a string, so a 404 must appear as "404", not as a number.
    EXPECT_EQ(o.if_contains("statusCode") ? o.at("statusCode") : json::value(), json::value(std::to_string(status)))
        << r.body;
    EXPECT_EQ(o.if_contains("error") ? o.at("error") : json::value(), json::value(error)) << r.body;
    ASSERT_TRUE(o.contains("message")) << r.body;
    // With an empty message_part, find returns 0, so any message passes as long as the field
    // exists.
    EXPECT_NE(o.at("message").as_string().find(message_part), std::string::npos) << r.body;
}

}  // namespace

TEST(Storage, UploadedImagesReadBackByKeyAndByPublicAddressWithoutOne) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com");
    const std::string name = ann.id + "/avatar.png";
    // 300 bytes: the PNG signature padded with fill.
    const std::string bytes = png(300);

    const auto up =
        s.upload("avatars/" + name, bytes, ann.token, {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=60"}});
    ASSERT_EQ(up.status, 200) << up.body;
    const auto answer = body_of(up);
    // The returned Key names the bucket and the object; Id is 36 characters, the length of a
    // hyphenated UUID.
    EXPECT_EQ(answer.at("Key"), ("avatars/" + name).c_str());
    EXPECT_EQ(answer.at("Id").as_string().size(), 36u);
    // Bytes land verbatim at storage/<bucket>/<name> on disk.
    EXPECT_EQ(StorageFixture::read(s.root() / "avatars" / ann.id / "avatar.png"), bytes);

    // With the key (and without a user: the bucket is public).
    const auto with_key = s.send("GET", "/storage/v1/object/authenticated/avatars/" + name);
    EXPECT_EQ(with_key.status, 200);
    EXPECT_EQ(with_key.body, bytes);
    EXPECT_EQ(with_key.header("content-type"), "image/png");

    // By its public address, with no key at all, as an <img> tag asks.
    const auto public_read = s.send("GET", "/storage/v1/object/public/avatars/" + name, {}, {}, {}, ApiKey::none);
    EXPECT_EQ(public_read.status, 200);
    EXPECT_EQ(public_read.body, bytes);
    EXPECT_EQ(public_read.header("content-type"), "image/png");
    // The Cache-Control sent with the upload is kept and served back on reads.
    EXPECT_EQ(public_read.header("cache-control"), "max-age=60");
    EXPECT_EQ(public_read.header("x-content-type-options"), "nosniff");

    // Only public reads go without a key; missing objects are 404.
    EXPECT_EQ(s.send("GET", "/storage/v1/object/authenticated/avatars/" + name, {}, {}, {}, ApiKey::none).status, 401);
    // Writing through the public path without a key is refused too, so only public reads skip the
    // key.
    EXPECT_EQ(s.send("POST", "/storage/v1/object/public/avatars/" + name, bytes, {}, {}, ApiKey::none).status, 401);
    expect_storage_error(
        s.send("GET", "/storage/v1/object/public/avatars/" + ann.id + "/missing.png", {}, {}, {}, ApiKey::none), 404,
        "not_found", "Object not found");
    // An unknown bucket also gives 404, with "Bucket not found" as the error field.
    expect_storage_error(s.send("GET", "/storage/v1/object/public/no-bucket/x.png", {}, {}, {}, ApiKey::none), 404,
                         "Bucket not found");
}

TEST(Storage, ImagesAreTypedByTheirContentNotByWhatTheRequestSays) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com");
    struct Case {
        std::string file;
        std::string bytes;
        std::string declared;
        std::string stored_as;  // empty: refused
    };
    // The declared Content-Type is ignored. The stored type comes from the leading bytes: GIF text
    // declared as text/plain is served as image/gif, and a RIFF container counts as WebP only with
    // WEBP at offset 8. Text, SVG, HTML, a RIFF WAVE and an empty body are all refused whatever
    // type they claim.
    const Case cases[] = {
        {"a.png", png(), "image/png", "image/png"},
        {"b.jpg", std::string("\xff\xd8\xff\xe0", 4) + "JFIF rest", "image/jpeg", "image/jpeg"},
        {"c.gif", "GIF89a and the rest", "text/plain", "image/gif"},
        {"d.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "application/octet-stream", "image/webp"},
        {"e.png", "just some text, not an image", "image/png", ""},
        {"f.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", "image/svg+xml", ""},
        {"g.png", "<html><script>alert(1)</script></html>", "image/png", ""},
        {"h.png", "RIFF\x10\0\0\0WAVE", "image/webp", ""},
        {"i.png", "", "image/png", ""},
    };
    for (const auto& c : cases) {
        const auto before = s.files();
        const auto r =
            s.upload("community-images/" + ann.id + "/" + c.file, c.bytes, ann.token, {{"Content-Type", c.declared}});
        if (c.stored_as.empty()) {
            // Refusals are 415, their message lists the accepted formats, and the on-disk snapshot
            // must be unchanged.
            expect_storage_error(r, 415, "invalid_mime_type", "PNG, JPEG, GIF and WebP");
            EXPECT_EQ(s.files(), before) << c.file;
            continue;
        }
        EXPECT_EQ(r.status, 200) << c.file << " " << r.body;
        const auto back = s.send("GET", "/storage/v1/object/public/community-images/" + ann.id + "/" + c.file, {}, {},
                                 {}, ApiKey::none);
        EXPECT_EQ(back.header("content-type"), c.stored_as) << c.file;
        EXPECT_EQ(back.body, c.bytes) << c.file;
    }
}

TEST(Storage, OddAndTraversingNamesAreRefusedBeforeAnythingIsWritten) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com");
    const std::string& u = ann.id;
    // As written in the request target; the server decodes %XX before the name is checked.
    const std::string names[] = {
        "../x.png",
        u + "/../x.png",
        u + "/%2E%2E/x.png",
        u + "/a..b.png",
        "/" + u + "/abs.png",
        u + "//x.png",
        u + "/x.png/",
        u + "/./x.png",
        u + "/a%5Cb.png",
        u + "/a%00b.png",
        u + "/a%0Ab.png",
        u + "/a%7Fb.png",
        u + "/caf%C3%A9.png",
        u + "/a%22b.png",
        u + "/a%3Cb%3E.png",
        u + "/" + std::string(1100, 'n') + ".png",
        u + "/" + std::string(300, 's') + "/x.png",
    };
    const auto before = s.files();
    for (const auto& n : names) {
        const auto r = s.upload("avatars/" + n, png(), ann.token);
        EXPECT_EQ(r.status, 400) << n << " " << r.body;
        EXPECT_EQ(body_of(r).at("error"), "Invalid Key") << n;
        EXPECT_NE(body_of(r).at("message").as_string().find("Invalid key"), std::string::npos) << n;
    }
    EXPECT_EQ(s.files(), before);
    // Traversal names must not have written outside or at the top of the storage folder.
    EXPECT_FALSE(fs::exists(s.root().parent_path() / "x.png"));
    EXPECT_FALSE(fs::exists(s.root() / "x.png"));

    // The same checks as a table of names.
    const std::pair<std::string, bool> checked[] = {
        {"u/avatar.png", true},
        {"u/a b(1)!'*&$@=;:+,?.png", true},
        {"u/x", true},
        {"", false},
        {"u/..", false},
        {"..", false},
        {"u/.", false},
        {"u\\x", false},
        {"u/\x01x", false},
        {"u/é.png", false},
        {"/u", false},
        {std::string(1025, 'a'), false},
        {std::string(1024, 'a'), false},  // one segment longer than a file name may be
    };
    // check_object_name's result converts to bool: true for an acceptable name.
    for (const auto& [name, ok] : checked) EXPECT_EQ(static_cast<bool>(check_object_name(name)), ok) << name;
}

TEST(Storage, WritesAreLimitedToTheWritersOwnFolder) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com"), bob = s.sign_up("bob@example.com");
    const auto before = s.files();

    // Anonymous callers, someone else's folder, the bucket's top, a shared folder without the role.
    expect_storage_error(s.upload("avatars/" + ann.id + "/avatar.png", png(), ""), 403, "Unauthorized");
    expect_storage_error(s.upload("avatars/" + ann.id + "/avatar.png", png(), bob.token), 403, "Unauthorized");
    expect_storage_error(s.upload("avatars/avatar.png", png(), bob.token), 403, "Unauthorized");
    expect_storage_error(s.upload("avatars/" + bob.id, png(), bob.token), 403, "Unauthorized");
    expect_storage_error(s.upload("avatars/creators/1.png", png(), bob.token), 403, "Unauthorized");
    // Unknown buckets are 404 even for a signed-in user.
    expect_storage_error(s.upload("no-such-bucket/" + bob.id + "/x.png", png(), bob.token), 404, "Bucket not found");
    EXPECT_EQ(s.files(), before);

    // An administrator may also write in the bucket's shared folders, and only there.
    s.f.server().run_on_loop([&](BackendContext& ctx) { ASSERT_TRUE(grant_role(ctx.db, bob.email, "admin")); });
    // The admin role opens the shared folders "creators" in avatars and "covers" in
    // content-thumbnails. It does not open community-images/creators or another user's own folder.
    EXPECT_EQ(s.upload("avatars/creators/1.png", png(), bob.token).status, 200);
    EXPECT_EQ(s.upload("content-thumbnails/covers/1.png", png(), bob.token).status, 200);
    expect_storage_error(s.upload("community-images/creators/1.png", png(), bob.token), 403, "Unauthorized");
    expect_storage_error(s.upload("avatars/" + ann.id + "/x.png", png(), bob.token), 403, "Unauthorized");

    // The server writes anywhere.
    const auto by_server = s.send("POST", "/storage/v1/object/avatars/system/x.png", png(), s.f.server().service_key());
    EXPECT_EQ(by_server.status, 200) << by_server.body;
}

TEST(Storage, SizeLimitsAndReplacingFollowTheBucketAndTheUpsertHeader) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com");
    const std::string name = ann.id + "/avatar.png";
    constexpr std::size_t mib = 1u << 20;

    // 1. Sizes: 2 MiB for avatars, 5 MiB for community images.
    const auto before = s.files();
    // 2 MiB is 2 × 1048576 = 2097152 bytes; one byte more is refused with 413 and nothing is
    // written.
    expect_storage_error(s.upload("avatars/" + name, png(2 * mib + 1), ann.token), 413, "Payload too large",
                         "maximum allowed size");
    expect_storage_error(s.upload("community-images/" + ann.id + "/big.png", png(5 * mib + 1), ann.token), 413,
                         "Payload too large");
    EXPECT_EQ(s.files(), before);
    // A body of exactly the limit is accepted, so the limit is inclusive.
    EXPECT_EQ(s.upload("community-images/" + ann.id + "/exact.png", png(5 * mib), ann.token).status, 200);

    // 2. An existing object is kept unless the upload asks to replace it.
    const auto first = s.upload("avatars/" + name, png(100, 'a'), ann.token);
    ASSERT_EQ(first.status, 200);
    // A second POST to an existing name gives 409 and leaves the first bytes on disk.
    expect_storage_error(s.upload("avatars/" + name, png(100, 'b'), ann.token), 409, "Duplicate", "already exists");
    EXPECT_EQ(StorageFixture::read(s.root() / "avatars" / name), png(100, 'a'));
    const auto replaced =
        s.upload("avatars/" + name, png(100, 'c'), ann.token, {{"Content-Type", "image/png"}, {"x-upsert", "true"}});
    ASSERT_EQ(replaced.status, 200) << replaced.body;
    // Replacing keeps the object's Id; only the bytes change.
    EXPECT_EQ(body_of(replaced).at("Id"), body_of(first).at("Id"));
    EXPECT_EQ(StorageFixture::read(s.root() / "avatars" / name), png(100, 'c'));
    // PUT replaces without any x-upsert header.
    EXPECT_EQ(s.send("PUT", "/storage/v1/object/avatars/" + name, png(100, 'd'), ann.token).status, 200);
    EXPECT_EQ(s.send("GET", "/storage/v1/object/public/avatars/" + name, {}, {}, {}, ApiKey::none).body, png(100, 'd'));
    // No temporary files are left behind.
    for (const auto& f : s.files()) EXPECT_FALSE(f.starts_with(".tmp/")) << f;
}

TEST(Storage, OwnersDeleteTheirObjectsAndNobodyElses) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com"), bob = s.sign_up("bob@example.com");
    ASSERT_EQ(s.upload("avatars/" + ann.id + "/a.png", png(), ann.token).status, 200);
    ASSERT_EQ(s.upload("avatars/" + ann.id + "/b.png", png(), ann.token).status, 200);
    // The "../x" entry is an invalid name mixed into the list; it must be dropped without failing
    // the whole request.
    const std::string both =
        json::serialize(json::object{{"prefixes", json::array{ann.id + "/a.png", ann.id + "/b.png", "../x"}}});

    // Bob (and an anonymous caller) delete nothing of Ann's.
    for (const std::string& who : {bob.token, std::string()}) {
        const auto r =
            s.send("DELETE", "/storage/v1/object/avatars", both, who, {{"Content-Type", "application/json"}});
        // A bulk delete by someone without rights answers 200 with an empty list rather than an
        // error.
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(BackendFixture::json(r), json::array{}) << r.body;
    }
    // Deleting another user's object by name answers 404, the same as a missing object.
    expect_storage_error(s.send("DELETE", "/storage/v1/object/avatars/" + ann.id + "/a.png", {}, bob.token), 404,
                         "not_found");
    EXPECT_EQ(s.files().size(), 2u);

    // Ann deletes one by name and the other in a list; her emptied folder goes too.
    EXPECT_EQ(s.send("DELETE", "/storage/v1/object/avatars/" + ann.id + "/a.png", {}, ann.token).status, 200);
    const auto r =
        s.send("DELETE", "/storage/v1/object/avatars", both, ann.token, {{"Content-Type", "application/json"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // a.png is already gone, so only b.png comes back, with its bucket, owner and stored mimetype.
    const auto deleted = BackendFixture::json(r).as_array();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].at("name"), (ann.id + "/b.png").c_str());
    EXPECT_EQ(deleted[0].at("bucket_id"), "avatars");
    EXPECT_EQ(deleted[0].at("owner"), ann.id.c_str());
    EXPECT_EQ(deleted[0].at("metadata").at("mimetype"), "image/png");
    EXPECT_TRUE(s.files().empty());
    // Removing the last object also removes its now empty user folder.
    EXPECT_FALSE(fs::exists(s.root() / "avatars" / ann.id));
    expect_storage_error(
        s.send("GET", "/storage/v1/object/public/avatars/" + ann.id + "/b.png", {}, {}, {}, ApiKey::none), 404,
        "not_found");
    // A body without "prefixes" is refused as invalid input.
    expect_storage_error(s.send("DELETE", "/storage/v1/object/avatars", "{}", ann.token), 400, "Invalid Input");
}

TEST(Storage, BucketsAreDeclaredWithTheirLimits) {
    struct Expect {
        std::string_view name;
        std::size_t limit;
    };
    // 2u << 20 is 2 MiB (2097152 bytes) and 5u << 20 is 5 MiB.
    const Expect expected[] = {{"avatars", 2u << 20},
                               {"community-images", 5u << 20},
                               {"creator-images", 5u << 20},
                               {"content-thumbnails", 5u << 20}};
    for (const auto& e : expected) {
        const Bucket* b = find_bucket(e.name);
        ASSERT_TRUE(b) << e.name;
        EXPECT_EQ(b->size_limit, e.limit);
        EXPECT_EQ(b->visibility, Visibility::open);
        EXPECT_EQ(b->contents, Contents::images);
    }
    // Exactly these four buckets are declared, and nothing else is found by name.
    EXPECT_EQ(storage_buckets().size(), std::size(expected));
    EXPECT_FALSE(find_bucket("private"));
    EXPECT_EQ(sniff_image_type(png()), "image/png");
    EXPECT_EQ(sniff_image_type("GIF87a"), "image/gif");
    // The first four bytes of the PNG signature alone are not recognised; "GIF87a" alone is enough
    // for a GIF.
    EXPECT_EQ(sniff_image_type("\x89PNG"), "");
}

// On loopback the backend answers only to this machine's names: a page whose own name was
// pointed at 127.0.0.1 (DNS rebinding) cannot read public objects, or anything else.
TEST(Storage, OnLoopbackOnlyThisMachinesNamesReachTheBackend) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com");
    ASSERT_EQ(s.upload("avatars/" + ann.id + "/avatar.png", png(), ann.token).status, 200);
    const std::string object = "/storage/v1/object/public/avatars/" + ann.id + "/avatar.png";
    const std::string port = std::to_string(s.f.server().port());
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},       {"localhost:" + port, 200},
        {"[::1]:" + port, 200},           {"127.0.0.1", 200},
        {"rebound.example:" + port, 403}, {"127.0.0.1.evil.example:" + port, 403},
        {"localhost:" + port + "x", 403},
    };
    for (const auto& c : cases) {
        zv::testing::HttpClient client(s.f.server().port(), c.host);
        EXPECT_EQ(client.get(object).status, c.status) << c.host;
        // The same host rule applies to the auth endpoints, not only to storage.
        EXPECT_EQ(client.request("GET", "/auth/v1/settings", {{"apikey", s.f.server().anon_key()}}).status, c.status)
            << c.host;
    }
}

// Everything the backend keeps (database and its journal, keys, mail, stored objects) is its
// owner's alone: files 0600, folders 0700.
TEST(Storage, TheBackendsFilesAndFoldersAreTheOwnersAlone) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com");
    ASSERT_EQ(s.upload("avatars/" + ann.id + "/avatar.png", png(), ann.token).status, 200);
    // An OTP request puts a mail file on disk, so the mail folder is covered by the check.
    ASSERT_EQ(s.f.call("POST", "/auth/v1/otp", R"({"email":"ann@example.com"})").status, 200);  // a mail
    const fs::path data = s.f.dir() / "backend";
    std::size_t files = 0, folders = 0;
    struct stat st {};
    // The backend folder itself must be 0700, not only what is inside it.
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << data;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        const bool folder = S_ISDIR(st.st_mode);
        // Only the permission bits (st_mode & 0777) are compared: 0700 for folders, 0600 for
        // files.
        EXPECT_EQ(st.st_mode & 0777, folder ? 0700u : 0600u) << e.path();
        ++(folder ? folders : files);
    }
    // Lower bounds, so extra files or folders don't fail the test.
    EXPECT_GE(files, 5u);    // backend.db and its -wal/-shm, the keys, a mail, the object
    EXPECT_GE(folders, 4u);  // outbox, storage, storage/.tmp, avatars/<user>
}

TEST(Storage, ListingShowsTheFolderAsTheCallerMayReadIt) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com");
    for (const std::string name : {"b.png", "a.png", "C.png", "sub/x.png", "sub/deeper/y.png", "sub_/z.png"})
        ASSERT_EQ(s.upload("avatars/" + ann.id + "/" + name, png(), ann.token).status, 200) << name;
    // Posts the body to the list endpoint and returns just the entry names; a non-array answer
    // yields an empty list.
    const auto names = [&](const json::object& body) {
        const auto r = s.send("POST", "/storage/v1/object/list/avatars", json::serialize(body), ann.token);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> out;
        const json::value listed = BackendFixture::json(r);
        if (!listed.is_array()) return out;
        for (const auto& e : listed.as_array()) out.emplace_back(e.at("name").as_string());
        return out;
    };
    using V = std::vector<std::string>;
    struct Case {
        json::object body;
        V expected;
    };
    // One level is listed at a time. Folders come before files, and names sort by byte value, so
    // "C.png" precedes "a.png". A trailing slash on the prefix changes nothing, and the prefix
    // names a folder, not a string start, so "sub" doesn't list sub_. Descending order keeps
    // folders first. The limit and offset apply after sorting: skipping sub and sub_ leaves C.png
    // and a.png. Search ignores case, so "c" finds C.png.
    const Case cases[] = {
        {{{"prefix", ann.id}}, V{"sub", "sub_", "C.png", "a.png", "b.png"}},
        {{{"prefix", ann.id + "/"}}, V{"sub", "sub_", "C.png", "a.png", "b.png"}},
        {{{"prefix", ann.id + "/sub"}}, V{"deeper", "x.png"}},
        {{{"prefix", ann.id + "/sub_"}}, V{"z.png"}},
        {{{"prefix", ann.id}, {"sortBy", {{"column", "name"}, {"order", "desc"}}}}, V{"sub_", "sub", "b.png", "a.png", "C.png"}},
        {{{"prefix", ann.id}, {"limit", 2}, {"offset", 2}}, V{"C.png", "a.png"}},
        {{{"prefix", ann.id}, {"search", "c"}}, V{"C.png"}},
        {{{"prefix", ann.id}, {"search", "sub"}}, V{"sub", "sub_"}},
        {{{"prefix", "nobody"}}, V{}},
        {{{"prefix", ""}}, V{ann.id}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.body), c.expected) << json::serialize(c.body);

    // Files carry their metadata; folders carry none.
    const auto r = s.send("POST", "/storage/v1/object/list/avatars",
                          json::serialize(json::object{{"prefix", ann.id + "/sub"}}), ann.token);
    const auto entries = BackendFixture::json(r).as_array();
    // Entry 0 is the folder "deeper", which has a null id; entry 1 is x.png, whose size is png()'s
    // default of 64 bytes.
    EXPECT_TRUE(entries.at(0).at("id").is_null());
    EXPECT_EQ(entries.at(1).at("metadata").at("size"), 64);
    EXPECT_EQ(entries.at(1).at("metadata").at("mimetype"), "image/png");

    expect_storage_error(s.send("POST", "/storage/v1/object/list/nope", "{}", ann.token), 404, "Bucket not found");
    // A sortBy column outside the accepted set is refused, not put into the query.
    expect_storage_error(s.send("POST", "/storage/v1/object/list/avatars",
                                R"({"prefix":"x","sortBy":{"column":"size;drop table storage_objects"}})", ann.token),
                         400, "Invalid Input");
    expect_storage_error(s.send("POST", "/storage/v1/object/list/avatars", R"({"prefix":"../x"})", ann.token), 400,
                         "Invalid Key");
}

TEST(Storage, MovesAndCopiesKeepTheOwnerFolderRules) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com");
    const User bob = s.sign_up("bob@example.com");
    ASSERT_EQ(s.upload("avatars/" + ann.id + "/a.png", png(64, 'a'), ann.token).status, 200);
    ASSERT_EQ(s.upload("avatars/" + ann.id + "/taken.png", png(64, 't'), ann.token).status, 200);
    // The source bucket is always avatars; the destination bucket defaults to avatars and is
    // overridden only to test an unknown one.
    const auto transfer = [&](std::string_view how, const std::string& from, const std::string& to,
                              const std::string& token, const std::string& to_bucket = "avatars") {
        return s.send("POST", "/storage/v1/object/" + std::string(how),
                      json::serialize(json::object{{"bucketId", "avatars"},
                                                   {"sourceKey", from},
                                                   {"destinationKey", to},
                                                   {"destinationBucket", to_bucket}}),
                      token);
    };
    const std::string a = ann.id + "/a.png";
    // Refused: someone else's file, into someone else's folder, onto an existing object, odd names.
    expect_storage_error(transfer("move", a, bob.id + "/a.png", bob.token), 403, "Unauthorized");
    expect_storage_error(transfer("move", a, bob.id + "/a.png", ann.token), 403, "Unauthorized");
    // Copy, like upload, refuses to overwrite an existing object.
    expect_storage_error(transfer("copy", a, ann.id + "/taken.png", ann.token), 409, "Duplicate");
    expect_storage_error(transfer("move", a, ann.id + "/../x.png", ann.token), 400, "Invalid Key");
    expect_storage_error(transfer("move", ann.id + "/none.png", ann.id + "/b.png", ann.token), 404, "not_found");
    expect_storage_error(transfer("copy", a, ann.id + "/b.png", ann.token, "nope"), 404, "Bucket not found");

    // A copy by someone who may read it lands in their own folder, as theirs.
    const auto copied = transfer("copy", a, bob.id + "/copy.png", bob.token);
    ASSERT_EQ(copied.status, 200) << copied.body;
    EXPECT_EQ(body_of(copied).at("Key"), json::value("avatars/" + bob.id + "/copy.png"));
    // Deleting the copy keeps it out of the final files() comparison.
    EXPECT_EQ(s.send("DELETE", "/storage/v1/object/avatars/" + bob.id + "/copy.png", {}, bob.token).status, 200);

    // A move takes the bytes along and leaves nothing behind.
    const auto moved = transfer("move", a, ann.id + "/new/b.png", ann.token);
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(s.send("GET", "/storage/v1/object/public/avatars/" + a, {}, {}, {}, ApiKey::none).status, 404);
    const auto read = s.send("GET", "/storage/v1/object/public/avatars/" + ann.id + "/new/b.png", {}, {}, {}, ApiKey::none);
    EXPECT_EQ(read.body, png(64, 'a'));
    // Only the moved object and taken.png remain on disk; the move created the nested new/ folder.
    EXPECT_EQ(s.files(), (std::set<std::string>{"avatars/" + ann.id + "/new/b.png", "avatars/" + ann.id + "/taken.png"}));
}

TEST(Storage, SignedAddressesReadWithoutAKeyUntilTheyExpire) {
    StorageFixture s;
    const User ann = s.sign_up("ann@example.com");
    const User bob = s.sign_up("bob@example.com");
    const std::string name = ann.id + "/a b.png";
    // The space is sent percent-encoded; the stored name holds the decoded "a b.png".
    ASSERT_EQ(s.upload("avatars/" + ann.id + "/a%20b.png", png(64, 's'), ann.token).status, 200);

    const auto signed_ = s.send("POST", "/storage/v1/object/sign/avatars/" + ann.id + "/a%20b.png", R"({"expiresIn":60})",
                                ann.token);
    ASSERT_EQ(signed_.status, 200) << signed_.body;
    const std::string url(body_of(signed_).at("signedURL").as_string());
    // The returned address omits the /storage/v1 prefix and carries the decoded name with a token
    // query.
    ASSERT_TRUE(url.starts_with("/object/sign/avatars/" + name + "?token=")) << url;
    // The token is everything after "?token=", which is 7 characters long.
    const std::string token = url.substr(url.find("?token=") + 7);
    const std::string address = "/storage/v1/object/sign/avatars/" + ann.id + "/a%20b.png?token=";
    const auto got = s.send("GET", address + token, {}, {}, {}, ApiKey::none);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, png(64, 's'));

    // Refused: another object, a changed token, an access token, an expired token, no token.
    std::string expired, access_token_as_url;
    // Built on the server's context: an expired token with the URL key, and an unexpired one with
    // the access-token key.
    s.f.server().run_on_loop([&](BackendContext& ctx) {
        expired = jwt_sign({{"url", "avatars/" + name}, {"iat", ctx.now_seconds() - 120}, {"exp", ctx.now_seconds() - 60}},
                           signed_url_key(ctx.keys));
        access_token_as_url = jwt_sign({{"url", "avatars/" + name}, {"exp", ctx.now_seconds() + 60}}, ctx.keys.signing_key);
    });
    std::string changed = token;  // one character of the signature, away from its padding bits
    char& c = changed[changed.size() - 10];
    c = c == 'A' ? 'B' : 'A';
    // This second object lets a valid token be tried against a different name.
    ASSERT_EQ(s.upload("avatars/" + ann.id + "/other.png", png(), ann.token).status, 200);
    // Each is refused with 400 and the object's bytes are never returned: a token for another
    // object, a changed signature, a token signed with the wrong key, an expired token, and no
    // token.
    for (const auto& target : {"/storage/v1/object/sign/avatars/" + ann.id + "/other.png?token=" + token,
                               address + changed, address + access_token_as_url, address + expired,
                               "/storage/v1/object/sign/avatars/" + ann.id + "/a%20b.png"}) {
        const auto r = s.send("GET", target, {}, {}, {}, ApiKey::none);
        EXPECT_EQ(r.status, 400) << target << " " << r.body;
        EXPECT_NE(r.body, png(64, 's'));
    }

    // Signing needs a readable, existing object and a sensible lifetime; several at once name each.
    expect_storage_error(s.send("POST", "/storage/v1/object/sign/avatars/" + ann.id + "/none.png",
                                R"({"expiresIn":60})", ann.token),
                         404, "not_found");
    // A zero, negative, non-numeric or oversized lifetime is refused as invalid input.
    for (const std::string lifetime : {"0", "-5", "\"soon\"", "99999999999"})
        expect_storage_error(s.send("POST", "/storage/v1/object/sign/avatars/" + ann.id + "/other.png",
                                    "{\"expiresIn\":" + lifetime + "}", ann.token),
                             400, "Invalid Input");
    // Bob may sign Ann's objects because the bucket is open. Each path gets its own entry, and the
    // missing one has a null signedURL.
    const auto many = s.send("POST", "/storage/v1/object/sign/avatars",
                             json::serialize(json::object{{"expiresIn", 60}, {"paths", {ann.id + "/other.png", ann.id + "/none.png"}}}),
                             bob.token);
    ASSERT_EQ(many.status, 200) << many.body;
    const auto list = BackendFixture::json(many).as_array();
    EXPECT_TRUE(list.at(0).at("signedURL").is_string());
    EXPECT_TRUE(list.at(0).at("error").is_null());
    EXPECT_TRUE(list.at(1).at("signedURL").is_null());

    // Removing the object ends what its address reads.
    EXPECT_EQ(s.send("DELETE", "/storage/v1/object/avatars/" + ann.id + "/a%20b.png", {}, ann.token).status, 200);
    // The token alone is not enough: once the object is deleted, a still-valid address answers
    // 404.
    EXPECT_EQ(s.send("GET", address + token, {}, {}, {}, ApiKey::none).status, 404);
}
