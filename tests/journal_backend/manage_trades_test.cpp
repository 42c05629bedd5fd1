/*
 * Exercises the trade-journal function end to end against a running backend: creating, validating,
 * reading, updating, deleting, importing and streaming changes to trades. The Trades fixture
 * starts a fresh BackendFixture before each test, and its sign_up helper registers an account and
 * returns a TradesCaller holding that account's token. sign_up also appends each new user id to
 * user_ids in call order, so user_ids[0] is the first account a test signed up. Requests go either
 * through TradesCaller to the function or through f.call to the table interface, and tests compare
 * what each path lets a user see or change.
 */
#include "backend/journal/manage_trades.hpp"

#include "backend/backend_fixture.hpp"
#include "net/event_loop.hpp"
#include "net/websocket.hpp"
#include "trades_client.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <functional>

using namespace zv;
using namespace zv::testing;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// 1x1 images: their first bytes are what the check reads.
const std::string png_b64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const std::string jpeg_b64 = "/9j/4AAQSkZJRgABAQ==";

class Trades : public ::testing::Test {
protected:
    // Each test gets its own started backend, so accounts and trades never carry over between
    // tests.
    void SetUp() override { f.start(); }

    TradesCaller sign_up(const std::string& email) {
        const auto r = f.call("POST", "/auth/v1/signup",
                              json::serialize(json::object{{"email", email}, {"password", "correct-Horse-9-battery"}}));
        EXPECT_EQ(r.status, 200) << r.body;
        const auto v = BackendFixture::json(r);
        // The user id is kept for tests that filter or forge by owner.
        user_ids.push_back(std::string(v.at("user").at("id").as_string()));
        return {f.server().port(), f.server().anon_key(), std::string(v.at("access_token").as_string())};
    }

    // Asserts the save succeeded and returns only the stored trade object.
    static json::object create(const TradesCaller& c, json::object trade) {
        const auto r = c.call({{"action", "create"}, {"trade", std::move(trade)}});
        EXPECT_EQ(r.status, 200) << r.body;
        return TradesCaller::json_of(r).at("trade").as_object();
    }

    BackendFixture f;
    std::vector<std::string> user_ids;
};

}  // namespace

TEST_F(Trades, CreateStoresCheckedFieldsAndComputesTheResultFromThePrices) {
    const auto ann = sign_up("ann@example.com");
    auto wire = wire_trade(150, 155, 100);
    // Entry 150, exit 155, size 100 give a result of 500, so this 3.33 is expected to be replaced.
    wire["pnl_dollar"] = 3.33;        // a client's figure is not trusted
    wire["risk_score_at_entry"] = nullptr;
    wire["pre_trade_plan"] = json::object{{"plannedStop", 145}, {"plannedTarget1", 165}, {"confidenceLevel", 4}};
    const auto t = create(ann, wire);
    EXPECT_EQ(t.at("ticker"), "AAPL");
    EXPECT_EQ(t.at("pnl_dollar").to_number<double>(), 500);
    EXPECT_EQ(t.at("outcome"), "win");
    EXPECT_EQ(t.at("r_multiple").to_number<double>(), 1);  // 5 per share over a planned risk of 5
    EXPECT_EQ(t.at("r_multiple_assumed_risk"), false);
    // The planned target 165 minus entry 150 is 15, over a risk of 150 minus the stop 145, 5,
    // which gives 3.
    EXPECT_EQ(t.at("pre_trade_plan").at("plannedRMultiple").to_number<double>(), 3);
    EXPECT_EQ(t.at("execution_tag"), "pending-review");
    EXPECT_TRUE(t.at("risk_score_at_entry").is_null());  // never invented
    EXPECT_TRUE(t.at("sector_alignment").is_null());
    EXPECT_TRUE(t.at("market_regime_at_entry").is_null());  // unknown unless given
    EXPECT_FALSE(t.at("id").as_string().empty());
    // A new trade has not been edited, so both times are equal.
    EXPECT_EQ(t.at("created_at"), t.at("updated_at"));

    // An option that expired worthless: exit 0 is stored and read back as 0, closed, x100.
    auto option = wire_trade(2.5, 0, 3);
    option["asset_type"] = "options";
    option["probability_at_entry"] = 0;
    const auto o = create(ann, option);
    EXPECT_EQ(o.at("exit_price").to_number<double>(), 0);
    EXPECT_EQ(o.at("outcome"), "loss");
    // Entry 2.5, exit 0, size 3, times 100 per contract gives -750.
    EXPECT_EQ(o.at("pnl_dollar").to_number<double>(), -750);
    const auto listed = TradesCaller::json_of(ann.call({{"action", "list"}})).at("trades").as_array();
    ASSERT_EQ(listed.size(), 2u);
    // Rows are found by id, since the test does not depend on the list's order.
    bool found_zero = false;
    for (const auto& row : listed)
        if (row.at("id") == o.at("id")) {
            found_zero = true;
            EXPECT_EQ(row.at("exit_price").to_number<double>(), 0);
            EXPECT_EQ(row.at("probability_at_entry").to_number<double>(), 0);
        }
    EXPECT_TRUE(found_zero);
}

TEST_F(Trades, EveryFieldIsValidatedAndNothingInvalidIsStored) {
    const auto ann = sign_up("ann@example.com");
    // Each case breaks one field of an otherwise valid trade and names the field the answer must
    // blame first.
    struct Case {
        const char* name;
        std::function<void(json::object&)> change;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"blank ticker", [](json::object& t) { t["ticker"] = "   "; }, "ticker"},
        {"long ticker", [](json::object& t) { t["ticker"] = std::string(21, 'A'); }, "ticker"},
        {"zero size", [](json::object& t) { t["position_size"] = 0; }, "position_size"},
        {"missing size", [](json::object& t) { t.erase("position_size"); }, "position_size"},
        {"text size", [](json::object& t) { t["position_size"] = "many"; }, "position_size"},
        {"zero entry", [](json::object& t) { t["entry_price"] = 0; }, "entry_price"},
        {"negative exit", [](json::object& t) { t["exit_price"] = -1; }, "exit_price"},
        {"exit without date", [](json::object& t) { t["exit_date"] = nullptr; }, "exit_date"},
        {"exit before entry", [](json::object& t) { t["exit_date"] = "2026-01-04T00:00:00Z"; }, "exit_date"},
        {"bad date", [](json::object& t) { t["entry_date"] = "yesterday"; }, "entry_date"},
        {"strategy 51", [](json::object& t) { t["strategy_tag"] = std::string(51, 's'); }, "strategy_tag"},
        {"text 501", [](json::object& t) { t["why_trade"] = std::string(501, 'w'); }, "why_trade"},
        {"thesis 501", [](json::object& t) { t["pre_trade_plan"] = json::object{{"thesis", std::string(501, 't')}}; },
         "pre_trade_plan.thesis"},
        {"six images",
         [](json::object& t) {
             json::array a;
             // Six copies of one image are used for the case that is refused for having too many.
             for (int i = 0; i < 6; ++i) a.emplace_back("data:image/png;base64," + png_b64);
             t["screenshots"] = a;
         },
         "screenshots"},
        {"text as image", [](json::object& t) { t["screenshots"] = json::array{"data:image/png;base64,aGVsbG8="}; },
         "screenshots"},
        {"not base64", [](json::object& t) { t["screenshots"] = json::array{"data:image/png;base64,!!"}; },
         "screenshots"},
        {"image over 5 MB",
         [](json::object& t) {
             // The first twelve characters of the real image keep the start of the data like an
             // image, so only the size should fail.
             std::string big = "data:image/png;base64," + png_b64.substr(0, 12);
             // (5 << 20) / 3 + 8 is 1747634 groups of four characters, 6990536 characters decoding
             // to 5242902 bytes, just over 5 MiB before the twelve leading characters are even
             // counted.
             big.append(((5u << 20) / 3 + 8) * 4, 'A');
             t["screenshots"] = json::array{json::string(big)};
         },
         "screenshots"},
        {"direction", [](json::object& t) { t["direction"] = "sideways"; }, "direction"},
        {"asset", [](json::object& t) { t["asset_type"] = "bonds"; }, "asset_type"},
    };
    for (const auto& c : cases) {
        // A fresh valid trade for each case, so one case's change never leaks into the next.
        auto t = wire_trade();
        c.change(t);
        const auto r = ann.call({{"action", "create"}, {"trade", t}});
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
        const auto v = TradesCaller::json_of(r);
        ASSERT_TRUE(v.is_object()) << c.name;
        EXPECT_FALSE(v.at("error").as_string().empty()) << c.name;
        // Only the first problem is checked; the case's field must be the one reported.
        EXPECT_EQ(v.at("problems").at(0).at("field"), c.field.c_str()) << c.name << ": " << r.body;
    }
    // None of the refused creates left a row behind.
    EXPECT_TRUE(TradesCaller::json_of(ann.call({{"action", "list"}})).at("trades").as_array().empty());

    // A fractional size is kept; images are labelled by their bytes, not by what they claimed.
    auto t = wire_trade(40000, 42000, 0.5);
    // The first image's bytes start like a JPEG although its label says PNG; the test expects the
    // stored label to follow the bytes.
    t["screenshots"] = json::array{"data:image/png;base64," + jpeg_b64, "data:image/png;base64," + png_b64};
    const auto made = create(ann, t);
    EXPECT_EQ(made.at("position_size").to_number<double>(), 0.5);
    EXPECT_EQ(made.at("screenshot_count").to_number<int>(), 2);
    // Fetching one trade returns its images, unlike the list.
    const auto full = TradesCaller::json_of(ann.call({{"action", "get"}, {"tradeId", made.at("id")}}));
    EXPECT_EQ(full.at("trade").at("screenshots").at(0), ("data:image/jpeg;base64," + jpeg_b64).c_str());
    // The list answers without image data.
    const auto list = TradesCaller::json_of(ann.call({{"action", "list"}})).at("trades").as_array();
    EXPECT_FALSE(list.at(0).as_object().contains("screenshots"));
    EXPECT_EQ(list.at(0).at("screenshot_count").to_number<int>(), 2);
}

TEST_F(Trades, AnotherUsersTradeIsRefusedForReadUpdateAndDelete) {
    const auto ann = sign_up("ann@example.com");
    const auto bob = sign_up("bob@example.com");
    const auto t = create(ann, wire_trade());
    const json::value id = t.at("id");
    // Bob tries each action on Ann's id; all must look as if the trade did not exist.
    const struct {
        json::object body;
    } attempts[] = {
        {{{"action", "get"}, {"tradeId", id}}},
        {{{"action", "update"}, {"tradeId", id}, {"updates", {{"ticker", "MSFT"}}}, {"expectedUpdatedAt", t.at("updated_at")}}},
        {{{"action", "delete"}, {"tradeId", id}}},
    };
    for (const auto& a : attempts) {
        const auto r = bob.call(a.body);
        EXPECT_EQ(r.status, 404) << r.body;
        // The same answer as for a missing id, so Bob cannot tell whether the id exists.
        EXPECT_EQ(TradesCaller::json_of(r).at("error"), "Trade not found");
    }
    EXPECT_TRUE(TradesCaller::json_of(bob.call({{"action", "list"}})).at("trades").as_array().empty());
    // The table interface gives Bob nothing of Ann's either, and no way to write in her name.
    const auto rest = f.call("GET", "/rest/v1/trades?select=id,ticker", {}, bob.token);
    EXPECT_EQ(rest.status, 200);
    // Bob's table read returns an empty array rather than an error.
    EXPECT_EQ(rest.body, "[]");
    // A direct insert carrying Ann's user id under Bob's token must be refused.
    const auto forged = f.call("POST", "/rest/v1/trades",
                               json::serialize(json::object{{"user_id", user_ids[0]}, {"ticker", "X"},
                                                            {"entry_price", 1}, {"position_size", 1},
                                                            {"entry_date", "2026-01-01T00:00:00Z"}}),
                               bob.token);
    EXPECT_EQ(forged.status, 403) << forged.body;
    const auto own = f.call("GET", "/rest/v1/trades?select=id,ticker", {}, ann.token);
    EXPECT_NE(own.body.find("AAPL"), std::string::npos);
    // Not signed in: refused.
    const auto anon = TradesCaller{f.server().port(), f.server().anon_key(), f.server().anon_key()}.call(
        {{"action", "list"}});
    EXPECT_EQ(anon.status, 401);
    EXPECT_EQ(TradesCaller::json_of(anon).at("error"), "User not authenticated");
    // Ann's trade is untouched.
    EXPECT_EQ(TradesCaller::json_of(ann.call({{"action", "get"}, {"tradeId", id}})).at("trade").at("ticker"), "AAPL");
}

TEST_F(Trades, UpdatesWriteOnlyTheSentFieldsAndRefuseAStaleVersion) {
    const auto ann = sign_up("ann@example.com");
    auto wire = wire_trade(150, nullptr, 100);
    wire["why_trade"] = "Momentum";
    wire["screenshots"] = json::array{"data:image/png;base64," + png_b64};
    const auto t = create(ann, wire);
    // Sends an update with the version the caller last saw; the server compares it with the
    // trade's current updated_at.
    const auto update = [&](json::object updates, json::value expected) {
        return ann.call({{"action", "update"}, {"tradeId", t.at("id")}, {"updates", std::move(updates)},
                         {"expectedUpdatedAt", std::move(expected)}});
    };
    // Closing the trade: only the exit is sent; the text and the image stay, the result follows.
    const auto r = update({{"exit_price", 155}, {"exit_date", "2026-01-07T15:00:00Z"}}, t.at("updated_at"));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto after = TradesCaller::json_of(r).at("trade").as_object();
    EXPECT_EQ(after.at("why_trade"), "Momentum");
    // (155 - 150) × 100 = 500.
    EXPECT_EQ(after.at("pnl_dollar").to_number<double>(), 500);
    EXPECT_EQ(after.at("r_multiple_assumed_risk"), true);  // no planned stop: 5 % risk
    EXPECT_EQ(after.at("screenshot_count").to_number<int>(), 1);
    // The later timestamp also compares greater as a string, so it works as the new version.
    EXPECT_GT(after.at("updated_at").as_string(), t.at("updated_at").as_string());

    // An edit based on the first version is refused and changes nothing.
    const auto stale = update({{"why_trade", "Overwrite"}}, t.at("updated_at"));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(TradesCaller::json_of(stale).at("error"), "This trade was changed elsewhere; reload it");
    // So is one based on a version a write through the table interface replaced.
    const auto via_rest = f.call("PATCH", "/rest/v1/trades?id=eq." + std::string(t.at("id").as_string()),
                                 json::serialize(json::object{{"what_saw", "Flag"}}), ann.token);
    // A write through the table interface moves the version too, so the version from after is
    // stale afterwards.
    EXPECT_LT(via_rest.status, 300) << via_rest.body;
    EXPECT_EQ(update({{"why_trade", "Overwrite"}}, after.at("updated_at")).status, 409);
    const auto now = TradesCaller::json_of(ann.call({{"action", "get"}, {"tradeId", t.at("id")}})).at("trade");
    // Neither refused edit changed the text, while the table write kept its own field.
    EXPECT_EQ(now.at("why_trade"), "Momentum");
    EXPECT_EQ(now.at("what_saw"), "Flag");
    EXPECT_EQ(now.at("screenshots").as_array().size(), 1u);
    // An invalid change is refused whole; a missing version is asked for.
    EXPECT_EQ(update({{"position_size", 0}}, now.at("updated_at")).status, 400);
    // No expectedUpdatedAt at all is refused rather than treated as a blind overwrite.
    EXPECT_EQ(ann.call({{"action", "update"}, {"tradeId", t.at("id")}, {"updates", json::object{{"timeframe", "5m"}}}})
                  .status,
              400);
    // Delete, then it is gone.
    EXPECT_EQ(ann.call({{"action", "delete"}, {"tradeId", t.at("id")}}).status, 200);
    // After delete the trade answers like any unknown id.
    EXPECT_EQ(ann.call({{"action", "get"}, {"tradeId", t.at("id")}}).status, 404);
}

TEST_F(Trades, ChangesReachTheOwnersRealtimeChannelOnly) {
    const auto ann = sign_up("ann@example.com");
    const auto bob = sign_up("bob@example.com");
    net::EventLoop loop;
    struct Listener {
        net::WebSocketClient ws;
        std::vector<json::object> inbox;
        bool open = false;
        explicit Listener(net::EventLoop& l) : ws(l) {}
    };
    // Opens a socket, joins the trades channel filtered to one user id, waits for the join reply
    // and checks it reported ok, then empties the inbox so only changes remain.
    const auto listen = [&](Listener& l, const TradesCaller& who, const std::string& user_id) {
        l.ws.connect("ws://127.0.0.1:" + std::to_string(f.server().port()) + "/realtime/v1/websocket?apikey=" +
                         f.server().anon_key() + "&vsn=1.0.0",
                     {.on_open = [&l] { l.open = true; },
                      .on_message = [&l](std::string_view m) { l.inbox.push_back(json::parse(m).as_object()); }});
        // run_until drives the shared loop until the condition holds or ten seconds pass.
        ASSERT_TRUE(loop.run_until([&] { return l.open; }, 10s));
        l.ws.send(json::serialize(json::object{
            {"topic", "realtime:trades-realtime-1"},
            {"event", "phx_join"},
            {"ref", "1"},
            {"payload",
             {{"access_token", who.token},
              {"config", {{"postgres_changes", json::array{{{"event", "*"}, {"schema", "public"}, {"table", "trades"},
                                                             {"filter", "user_id=eq." + user_id}}}}}}}}}));
        ASSERT_TRUE(loop.run_until([&] { return !l.inbox.empty(); }, 10s));
        EXPECT_EQ(l.inbox.front().at("payload").at("status"), "ok") << json::serialize(l.inbox.front());
        l.inbox.clear();
    };
    Listener a(loop), b(loop);
    // Each listener subscribes with its own token and its own user id.
    listen(a, ann, user_ids[0]);
    listen(b, bob, user_ids[1]);
    // One insert, one update and one delete on Ann's trade should give three change messages.
    const auto t = create(ann, wire_trade());
    ann.call({{"action", "update"}, {"tradeId", t.at("id")}, {"updates", {{"timeframe", "5m"}}},
              {"expectedUpdatedAt", t.at("updated_at")}});
    ann.call({{"action", "delete"}, {"tradeId", t.at("id")}});
    std::vector<std::string> types;
    ASSERT_TRUE(loop.run_until(
        [&] {
            // Recomputed on each check from the whole inbox, since messages keep arriving while
            // the loop runs.
            types.clear();
            for (const auto& m : a.inbox)
                if (m.at("event") == "postgres_changes")
                    types.emplace_back(m.at("payload").at("data").at("type").as_string());
            return types.size() >= 3;
        },
        10s));
    // The order must match the order of the calls.
    EXPECT_EQ(types, (std::vector<std::string>{"INSERT", "UPDATE", "DELETE"}));
    const auto& first = a.inbox.front().at("payload").at("data").at("record");
    EXPECT_EQ(first.at("ticker"), "AAPL");
    EXPECT_TRUE(first.at("screenshots").is_null());  // images never travel with a change
    // A heartbeat's reply comes after anything the server queued for Bob before it.
    b.ws.send(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"hb"})");
    ASSERT_TRUE(loop.run_until(
        [&] {
            return std::any_of(b.inbox.begin(), b.inbox.end(), [](const auto& m) { return m.at("ref") == "hb"; });
        },
        10s));
    // By now any change sent to Bob would already be in his inbox, so none must be a change.
    for (const auto& m : b.inbox) EXPECT_NE(m.at("event"), "postgres_changes") << json::serialize(m);
}

TEST_F(Trades, ImportSavesAllValidRowsTogetherAndNeverTwice) {
    const auto ann = sign_up("ann@example.com");
    json::array rows;
    for (int i = 0; i < 5; ++i) {
        // Five rows with distinct prices and their own ids and times, as an export would carry
        // them.
        auto t = wire_trade(100 + i, 110 + i, 10);
        t["id"] = "import-" + std::to_string(i);
        t["created_at"] = "2025-12-01T10:00:00.000Z";
        t["updated_at"] = "2025-12-02T10:00:00.000Z";
        rows.push_back(t);
    }
    // A broker row has no id: recognised again by its content.
    auto broker = wire_trade(50, nullptr, 3);
    // The sixth row has no id; a second import must still recognise it by its content.
    rows.push_back(broker);
    // One bad row: nothing is saved.
    json::array with_bad = rows;
    auto bad = wire_trade();
    bad["position_size"] = 0;
    with_bad.push_back(bad);
    const auto refused = ann.call({{"action", "import"}, {"trades", with_bad}});
    EXPECT_EQ(refused.status, 400);
    // Five id rows plus the broker row come first, so the bad row is at zero-based index 6.
    EXPECT_EQ(TradesCaller::json_of(refused).at("problems").at(0).at("index").to_number<int>(), 6);
    EXPECT_TRUE(TradesCaller::json_of(ann.call({{"action", "list"}})).at("trades").as_array().empty());

    const auto first = TradesCaller::json_of(ann.call({{"action", "import"}, {"trades", rows}}));
    // All six rows are saved, none having been saved before.
    EXPECT_EQ(first.at("imported").to_number<int>(), 6);
    const auto again = TradesCaller::json_of(ann.call({{"action", "import"}, {"trades", rows}}));
    EXPECT_EQ(again.at("imported").to_number<int>(), 0);
    // Five match by id and the broker row by content, so all six are skipped.
    EXPECT_EQ(again.at("skipped").to_number<int>(), 6);
    const auto list = TradesCaller::json_of(ann.call({{"action", "list"}})).at("trades").as_array();
    ASSERT_EQ(list.size(), 6u);
    bool kept_identity = false;
    for (const auto& row : list)
        if (row.at("id") == "import-3") {
            kept_identity = true;
            // An imported row keeps the timestamps it came with instead of getting new ones.
            EXPECT_EQ(row.at("created_at"), "2025-12-01T10:00:00.000Z");
            EXPECT_EQ(row.at("updated_at"), "2025-12-02T10:00:00.000Z");
        }
    EXPECT_TRUE(kept_identity);
    // Another account importing the same file gets its own rows (the ids are Ann's).
    const auto bob = sign_up("bob@example.com");
    // Matching is per account, so Bob's import of the same rows saves all six.
    EXPECT_EQ(TradesCaller::json_of(bob.call({{"action", "import"}, {"trades", rows}})).at("imported").to_number<int>(),
              6);
    // Bob's import added nothing to Ann's trades.
    EXPECT_EQ(TradesCaller::json_of(ann.call({{"action", "list"}})).at("trades").as_array().size(), 6u);
}
