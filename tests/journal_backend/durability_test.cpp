// A confirmed save survives the backend's process being killed (SIGKILL) in the middle of a
// burst of saves, and no half-written trade is left behind.
#include "backend/db.hpp"
#include "shell/process.hpp"
#include "support/temp_dir.hpp"
#include "trades_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace zv;
using namespace zv::testing;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {
// How many saves must be confirmed before the kill, so the kill lands while the savers are still
// busy.
constexpr std::size_t confirmed_before_kill = 40;
// The image attached to each saved trade; the saver trims it before use, so its exact length does
// not matter here.
const std::string png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
}  // namespace

// The backend runs as a separate program so the test can kill it outright, then reopen its
// database file directly as the next start would.
TEST(TradeDurability, EveryConfirmedSaveSurvivesAKillAndNoneIsHalfWritten) {
    const char* child = std::getenv("JOURNAL_BACKEND_CHILD");
    ASSERT_TRUE(child) << "JOURNAL_BACKEND_CHILD names the backend child program";
    TempDir dir;
    const auto data = dir.path() / "backend";
    // The child prints a READY line with its port and key once it serves; waiting for that line
    // keeps requests from racing its startup.
    Process backend({child, data.string()}, child_env({}));
    ASSERT_TRUE(backend.wait_for_output("READY", 30s)) << backend.err();
    // Parsing starts at READY so any earlier output from the child is skipped.
    std::istringstream ready(backend.out().substr(backend.out().find("READY")));
    std::string word, key;
    unsigned port = 0;
    ready >> word >> port >> key;

    HttpClient http(static_cast<std::uint16_t>(port));
    const auto signed_up = http.request(
        "POST", "/auth/v1/signup", {{"apikey", key}, {"Content-Type", "application/json"}},
        json::serialize(json::object{{"email", "ann@example.com"}, {"password", "correct-Horse-9-battery"}}));
    ASSERT_EQ(signed_up.status, 200) << signed_up.body;
    // This account's token authorises every save in the burst.
    const TradesCaller ann{static_cast<std::uint16_t>(port), key,
                           std::string(json::parse(signed_up.body).at("access_token").as_string())};

    // A burst of saves on two connections; each confirmed id is noted once its answer came.
    std::mutex m;
    std::set<std::string> confirmed;
    std::atomic<bool> stop{false};
    const auto saver = [&] {
        while (!stop) {
            try {
                // Each trade is entry 150, exit 155, size 100, so every stored row can be checked
                // against the same expected values below.
                auto t = wire_trade(150, 155, 100);
                t["why_trade"] = std::string(400, 'w');
                // Cuts the string to a whole number of four-character groups before sending it.
                t["screenshots"] = json::array{png.substr(0, png.size() - png.size() % 4)};
                const auto r = ann.call({{"action", "create"}, {"trade", t}});
                // A refused save is not recorded as confirmed; only ids from a 200 answer go into
                // confirmed.
                if (r.status != 200) continue;
                std::lock_guard lock(m);
                confirmed.insert(std::string(json::parse(r.body).at("trade").at("id").as_string()));
            } catch (const std::exception&) {
                // Once the process is killed, a request fails with an exception, which ends this
                // saver thread.
                return;  // the backend is gone
            }
        }
    };
    std::thread a(saver), b(saver);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        {
            std::lock_guard lock(m);
            if (confirmed.size() >= confirmed_before_kill) break;
        }
        // Fails the test if 40 confirmations do not arrive within a minute, rather than spinning
        // forever.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "saves did not go through";
        std::this_thread::sleep_for(1ms);
    }
    backend.signal(SIGKILL);  // mid-burst: requests are in flight
    ASSERT_TRUE(backend.wait_exit(10s));
    // Set only after the kill, so the savers keep sending up to the moment the process dies.
    stop = true;
    a.join();
    b.join();

    // The database as the next start finds it.
    auto db = backend::Db::open(data / "backend.db");
    ASSERT_TRUE(db) << db.error().message;
    auto st = db->prepare(
        "SELECT id, ticker, pnl_dollar, outcome, length(why_trade), screenshot_count, json_valid(screenshots) FROM "
        "trades");
    ASSERT_TRUE(st);
    std::set<std::string> stored;
    for (;;) {
        auto row = st->step();
        ASSERT_TRUE(row) << row.error().message;
        // A step result of false means no rows are left.
        if (!*row) break;
        stored.insert(st->text(0));
        // Whole rows only: every column as it was sent.
        EXPECT_EQ(st->text(1), "AAPL");
        EXPECT_EQ(st->real(2), 500);
        EXPECT_EQ(st->text(3), "win");
        EXPECT_EQ(st->integer(4), 400);
        EXPECT_EQ(st->integer(5), 1);
        EXPECT_EQ(st->integer(6), 1);
    }
    // Every id the client saw confirmed must be on disk.
    for (const auto& id : confirmed) EXPECT_TRUE(stored.contains(id)) << "confirmed trade " << id << " was lost";
    // Stored may exceed confirmed: a save can be committed before its answer reaches the client.
    EXPECT_GE(stored.size(), confirmed.size());
    auto check = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && *check->step());
    EXPECT_EQ(check->text(0), "ok");
}
