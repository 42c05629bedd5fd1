/*
 * Tests the updater end to end against a loopback HTTP server on the fixture's event loop. The
 * server serves whatever bodies publish() puts in files_ and counts requests per path. Each test
 * builds an Updater with make(), calls check() and waits in settle() for the check or download to
 * end; it may then call accept() or decline() and settle again. The installer is a recording
 * callback, so a test sees which file, if any, was handed over and with what bytes, and
 * downloads() shows what is left in the download folder. Signatures come from generated key pairs,
 * so verification really runs.
 */
#include "shell/updater.hpp"

#include "base/log.hpp"
#include "net/event_loop.hpp"
#include "net/http_server.hpp"
#include "shell/minisign_tool.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <mutex>

using namespace zv;
using namespace zv::shell;
using namespace std::chrono_literals;
using zv::testing::MinisignKeys;
using zv::testing::SignatureForm;
namespace fs = std::filesystem;

namespace {

// Upper bound for settle(); a check or download still running after this fails the test.
constexpr auto settle_timeout = 30s;

// A release server on loopback: update.json and the package, as a raw-file host serves them.
class UpdaterTest : public ::testing::Test {
protected:
    // Generates the trusted key pair and a second pair for the wrong-key cases, writes a package
    // of just over 200,000 bytes and starts the server on a port that start() returns.
    void SetUp() override {
        keys_ = MinisignKeys::generate(dir_.path());
        other_ = MinisignKeys::generate(dir_.path(), "other");
        package_ = dir_.path() / "zorvane_1.0.8_amd64.deb";
        package_bytes_ = std::string("!<arch>\ndebian-binary   \n2.0\n") + std::string(200'000, 'p');
        zv::testing::write_text(package_, package_bytes_);
        server_ = std::make_unique<net::HttpServer>(
            loop_, net::HttpServerOptions{}, [this](const net::HttpRequest& r, net::Exchange ex) {
                // Every request is counted per path, misses included, so tests can assert that a
                // file was never fetched.
                ++requests_[r.path];
                auto it = files_.find(r.path);
                // Paths not in files_ get a 404, which the missing-manifest test relies on when
                // nothing is published.
                if (it == files_.end()) return ex.respond(net::HttpResponse::text(404, "Not found"));
                net::HttpResponse res;
                res.content_type = "application/octet-stream";
                res.body = it->second;
                ex.respond(std::move(res));
            });
        port_ = *server_->start();
    }

    // Base URL of the loopback server, used for both the manifest and the package addresses.
    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Publishes a manifest for `version` whose package is `served` (the signed one unless told).
    void publish(const std::string& version, SignatureForm form = SignatureForm::prehashed,
                 std::optional<std::string> served = std::nullopt, const MinisignKeys* signer = nullptr) {
        // The signature always covers the local package file while the served body may differ, so
        // a tampered body is served under a valid signature of the original.
        const std::string signature = zv::testing::minisign_sign(signer ? *signer : keys_, package_, form);
        boost::json::object entry{{"url", base() + "/download/zorvane_1.0.8_amd64.deb"},
                                  {"signature", zv::testing::base64(signature)}};
        // The entry is keyed by current_platform(), so it matches the machine the test runs on.
        boost::json::object manifest{{"version", version},
                                     {"notes", "Faster charts & a new journal view."},
                                     {"pub_date", "2026-02-01T10:00:00Z"},
                                     {"platforms", boost::json::object{{std::string(current_platform()), entry}}}};
        files_["/update.json"] = boost::json::serialize(manifest);
        // The package URL is the same for every version published.
        files_["/download/zorvane_1.0.8_amd64.deb"] = served.value_or(package_bytes_);
    }

    // The default limit 512u << 20 is 536,870,912 bytes, far above the test package. The installer
    // records the path and reads the file's bytes at hand-over time, under mutex_.
    std::unique_ptr<Updater> make(UpdateSettings settings, std::size_t package_limit = 512u << 20) {
        return std::make_unique<Updater>(loop_, UpdaterOptions{.current_version = "1.0.7",
                                                               .settings = std::move(settings),
                                                               .download_dir = dir_.path() / "updates",
                                                               .installer = [this](const fs::path& p) -> Result<void> {
                                                                   std::lock_guard lock(mutex_);
                                                                   installed_.push_back(p);
                                                                   installed_bytes_ = zv::testing::read_text(p);
                                                                   return {};
                                                               },
                                                               .package_limits = {.max_bytes = package_limit}});
    }

    UpdateSettings settings(const MinisignKeys& keys) {
        // Points at this server's manifest and trusts the given pair's public key line.
        return {.manifest_url = base() + "/update.json", .public_key = keys.key_line};
    }

    void settle(Updater& u) {
        // Waits until the updater is in neither busy state, that is, until it has reached a
        // settled outcome.
        ASSERT_TRUE(loop_.run_until(
            [&] { return u.status().state != UpdateState::checking && u.status().state != UpdateState::downloading; },
            settle_timeout));
    }

    std::vector<fs::path> installed() {
        std::lock_guard lock(mutex_);
        return installed_;
    }

    // What the download folder holds (no partial or unverified package may stay).
    std::vector<std::string> downloads() {
        // The error_code overload turns a missing folder into an empty list instead of an
        // exception; sorting makes comparisons independent of directory order.
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_.path() / "updates", ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    zv::testing::TempDir dir_;
    MinisignKeys keys_, other_;
    fs::path package_;
    std::string package_bytes_;
    net::EventLoop loop_;
    std::unique_ptr<net::HttpServer> server_;
    std::uint16_t port_ = 0;
    // Maps a request path to the body served for it; publish() replaces both entries.
    std::map<std::string, std::string> files_;
    // Hit count per path; operator[] creates a zero entry for paths never requested.
    std::map<std::string, int> requests_;
    // Guards installed_ and installed_bytes_, which the installer callback writes.
    std::mutex mutex_;
    std::vector<fs::path> installed_;
    std::string installed_bytes_;
};

TEST_F(UpdaterTest, OffersANewerVersionAndInstallsItOnlyAfterConsentAndVerification) {
    // Runs the whole flow once per signature form. Each pass ends by clearing the recorded
    // installs and the download folder so the next pass starts clean.
    for (auto form : {SignatureForm::prehashed, SignatureForm::plain}) {
        publish("1.0.8", form);
        requests_.clear();
        log::Capture seen;
        auto u = make(settings(keys_));
        std::vector<UpdateState> states;
        u->on_change([&](const UpdateStatus& s) { states.push_back(s.state); });
        u->check();
        settle(*u);
        ASSERT_EQ(u->status().state, UpdateState::available) << u->status().reason;
        ASSERT_TRUE(u->status().offer.has_value());
        EXPECT_EQ(u->status().offer->version.str(), "1.0.8");
        EXPECT_EQ(u->status().offer->notes, "Faster charts & a new journal view.");
        EXPECT_TRUE(installed().empty());  // Nothing before consent.
        // check() fetches only the manifest; the package is downloaded only after accept().
        EXPECT_EQ(requests_["/download/zorvane_1.0.8_amd64.deb"], 0);

        u->accept();
        settle(*u);
        ASSERT_EQ(u->status().state, UpdateState::handed_to_installer) << u->status().reason;
        const auto handed = installed();
        ASSERT_EQ(handed.size(), 1u);
        // The handed-over file is named from the offered version, not from the last segment of the
        // download URL.
        EXPECT_EQ(handed[0], dir_.path() / "updates" / "zorvane-1.0.8.deb");
        EXPECT_EQ(installed_bytes_, package_bytes_);
        EXPECT_EQ(u->status().package, handed[0]);
        // on_change reports each state once, in this order, across check and accept.
        EXPECT_EQ(states, (std::vector<UpdateState>{UpdateState::checking, UpdateState::available,
                                                    UpdateState::downloading, UpdateState::handed_to_installer}));
        EXPECT_EQ(downloads(), (std::vector<std::string>{"zorvane-1.0.8.deb"}));
        // The download folder gets owner-only permissions, 0700.
        EXPECT_EQ(fs::status(dir_.path() / "updates").permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(seen.contains("[Updater] Zorvane 1.0.8 is available"));
        EXPECT_TRUE(seen.contains("[Updater] Signature verified; zorvane-1.0.8.deb handed to the system installer"));
        {
            std::lock_guard lock(mutex_);
            installed_.clear();
        }
        fs::remove_all(dir_.path() / "updates");
    }
}

TEST_F(UpdaterTest, ATamperedPackageIsNotInstalled) {
    std::string tampered = package_bytes_;
    // XOR with 0x20 flips one bit at offset 1000, inside the run of 'p' bytes, turning that byte
    // into 'P' while the length stays the same.
    tampered[1000] ^= 0x20;
    publish("1.0.8", SignatureForm::prehashed, tampered);
    log::Capture seen;
    auto u = make(settings(keys_));
    u->check();
    settle(*u);
    ASSERT_EQ(u->status().state, UpdateState::available);
    u->accept();
    settle(*u);
    EXPECT_EQ(u->status().state, UpdateState::failed);
    EXPECT_NE(u->status().reason.find("the signature does not verify"), std::string::npos) << u->status().reason;
    // The tampered package is downloaded exactly once and is gone afterwards, as the empty
    // download folder below shows.
    EXPECT_EQ(requests_["/download/zorvane_1.0.8_amd64.deb"], 1);
    EXPECT_TRUE(installed().empty());
    EXPECT_TRUE(downloads().empty());
    EXPECT_TRUE(seen.contains("[Updater] Not installed: the signature does not verify"));
}

TEST_F(UpdaterTest, APackageSignedWithAnotherKeyIsNotInstalled) {
    // Signed by the other pair while the updater trusts keys_, so the status reports a key
    // mismatch.
    publish("1.0.8", SignatureForm::prehashed, std::nullopt, &other_);
    auto u = make(settings(keys_));
    u->check();
    settle(*u);
    ASSERT_EQ(u->status().state, UpdateState::available);
    u->accept();
    settle(*u);
    EXPECT_EQ(u->status().state, UpdateState::failed);
    EXPECT_NE(u->status().reason.find("Signed with another key"), std::string::npos) << u->status().reason;
    EXPECT_TRUE(installed().empty());
    EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdaterTest, AWrongConfiguredKeyInstallsNothing) {
    publish("1.0.8");
    // The updater trusts the other pair while publish() signs with keys_, so the mismatch comes
    // from the configured key.
    auto u = make(settings(other_));
    u->check();
    settle(*u);
    u->accept();
    settle(*u);
    EXPECT_EQ(u->status().state, UpdateState::failed);
    EXPECT_TRUE(installed().empty());
    EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdaterTest, AMalformedManifestOffersNothing) {
    // The bodies are markup, a manifest without platforms, a non-version with empty platforms, and
    // an empty body; each must end in failed.
    for (const char* body :
         {"<html>Not here</html>", R"({"version": "1.0.8"})", R"({"version": "soon", "platforms": {}})", ""}) {
        files_["/update.json"] = body;
        log::Capture seen;
        auto u = make(settings(keys_));
        u->check();
        settle(*u);
        EXPECT_EQ(u->status().state, UpdateState::failed) << body;
        EXPECT_FALSE(u->status().offer.has_value());
        u->accept();  // Nothing to accept.
        EXPECT_EQ(u->status().state, UpdateState::failed);
        EXPECT_TRUE(seen.contains("[Updater] No update: ")) << body;
    }
    EXPECT_TRUE(installed().empty());
    EXPECT_EQ(requests_["/download/zorvane_1.0.8_amd64.deb"], 0);
}

TEST_F(UpdaterTest, AnOlderOrEqualVersionIsNotOffered) {
    for (const char* version : {"1.0.6", "1.0.7", "1.0.8-beta.1"}) {
        // A pre-release of 1.0.8 is newer than 1.0.7, so only the first two stay put.
        publish(version);
        auto u = make(settings(keys_));
        u->check();
        settle(*u);
        // The pre-release is only checked for being offered and skips the up-to-date checks.
        if (std::string_view(version) == "1.0.8-beta.1") {
            EXPECT_EQ(u->status().state, UpdateState::available);
            continue;
        }
        EXPECT_EQ(u->status().state, UpdateState::up_to_date) << version;
        EXPECT_FALSE(u->status().offer.has_value());
        // accept() with no offer leaves the state at up_to_date.
        u->accept();
        EXPECT_EQ(u->status().state, UpdateState::up_to_date);
    }
    EXPECT_TRUE(installed().empty());
    EXPECT_EQ(requests_["/download/zorvane_1.0.8_amd64.deb"], 0);
}

TEST_F(UpdaterTest, AnUnreachableManifestOffersNothing) {
    const std::string url = base() + "/update.json";
    server_->stop();  // Nothing listens on that port any more.
    log::Capture seen;
    auto u = make({.manifest_url = url, .public_key = keys_.key_line});
    u->check();
    settle(*u);
    EXPECT_EQ(u->status().state, UpdateState::failed);
    EXPECT_FALSE(u->status().offer.has_value());
    EXPECT_TRUE(seen.contains("[Updater] No update: "));
    EXPECT_TRUE(installed().empty());
}

TEST_F(UpdaterTest, AMissingManifestOffersNothing) {
    auto u = make(settings(keys_));  // Nothing published: 404.
    u->check();
    settle(*u);
    EXPECT_EQ(u->status().state, UpdateState::failed);
    EXPECT_NE(u->status().reason.find("HTTP 404"), std::string::npos) << u->status().reason;
}

TEST_F(UpdaterTest, AnOversizedPackageIsNotInstalled) {
    publish("1.0.8");
    // The limit is 1024 bytes against a package of over 200,000; the reason names the limit and no
    // partial file may remain.
    auto u = make(settings(keys_), 1024);
    u->check();
    settle(*u);
    u->accept();
    settle(*u);
    EXPECT_EQ(u->status().state, UpdateState::failed);
    EXPECT_NE(u->status().reason.find("larger than 1024 bytes"), std::string::npos) << u->status().reason;
    EXPECT_TRUE(installed().empty());
    EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdaterTest, WithoutAnAddressNothingIsChecked) {
    publish("1.0.8");
    // An empty manifest URL leaves the updater idle. The loop then runs for 50 ms so that any
    // request that had been started would reach the server.
    auto u = make({.manifest_url = "", .public_key = keys_.key_line});
    u->check();
    EXPECT_EQ(u->status().state, UpdateState::idle);
    loop_.run_until([] { return false; }, 50ms);
    EXPECT_EQ(requests_["/update.json"], 0);
}

TEST_F(UpdaterTest, AnUnusableKeyStopsTheCheckBeforeAnyRequest) {
    publish("1.0.8");
    // An unparsable key fails check() at once, before the loop runs, and no request goes out.
    auto u = make({.manifest_url = base() + "/update.json", .public_key = "not a key"});
    u->check();
    EXPECT_EQ(u->status().state, UpdateState::failed);
    loop_.run_until([] { return false; }, 50ms);
    EXPECT_EQ(requests_["/update.json"], 0);
}

TEST_F(UpdaterTest, DecliningDropsTheOffer) {
    publish("1.0.8");
    auto u = make(settings(keys_));
    u->check();
    settle(*u);
    // After decline(), accept() has no effect and the state stays declined.
    u->decline();
    EXPECT_EQ(u->status().state, UpdateState::declined);
    u->accept();
    EXPECT_EQ(u->status().state, UpdateState::declined);
    EXPECT_TRUE(installed().empty());
}

TEST_F(UpdaterTest, AFailingInstallerIsReported) {
    publish("1.0.8");
    // The installer returns an error, and its message must appear in the status reason.
    auto u = std::make_unique<Updater>(
        loop_, UpdaterOptions{.current_version = "1.0.7",
                              .settings = settings(keys_),
                              .download_dir = dir_.path() / "updates",
                              .installer = [](const fs::path&) -> Result<void> { return fail("no installer here"); }});
    u->check();
    settle(*u);
    u->accept();
    settle(*u);
    EXPECT_EQ(u->status().state, UpdateState::failed);
    EXPECT_NE(u->status().reason.find("no installer here"), std::string::npos);
}

TEST(UpdateSettings, ReadsTheUpdatesObjectOfTheSettingsFile) {
    zv::testing::TempDir dir;
    const auto file = dir.path() / "settings.json";
    EXPECT_TRUE(load_update_settings(file)->manifest_url.empty());  // no file: defaults

    // Keys outside "updates" are ignored, and a file without "updates" also yields the defaults.
    zv::testing::write_text(
        file, R"({"hosts": {}, "updates": {"manifestUrl": "https://example.com/update.json", "publicKey": "RWQ"}})");
    auto s = load_update_settings(file);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->manifest_url, "https://example.com/update.json");
    EXPECT_EQ(s->public_key, "RWQ");

    zv::testing::write_text(file, R"({"hosts": {}})");
    EXPECT_TRUE(load_update_settings(file)->manifest_url.empty());

    // A non-object "updates", a number for manifestUrl, null for publicKey and truncated JSON are
    // errors rather than defaults.
    for (const char* bad :
         {R"({"updates": []})", R"({"updates": {"manifestUrl": 1}})", R"({"updates": {"publicKey": null}})", "{"}) {
        zv::testing::write_text(file, bad);
        EXPECT_FALSE(load_update_settings(file).has_value()) << bad;
    }
}

}  // namespace
