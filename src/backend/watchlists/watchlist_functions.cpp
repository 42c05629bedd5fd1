/*
 * Serves a signed-in user's watchlists through two registered functions, and stores the ticker
 * analyses that pass through a third. "watchlist-data" answers GET by reading one list with its
 * quotes and analyses, and POST by dispatching on an action to add, remove or import symbols or to
 * create, edit or delete lists; the list actions find their target through list_named, which
 * searches only the caller's lists. "import-tradingview-watchlist" checks a pasted link against
 * the configured host, fetches the page and pulls symbols out of its embedded data. The handlers
 * share one WatchlistFunctions object through weak pointers, so a call that arrives after its
 * owner has dropped it is answered with 503.
 */
#include "backend/watchlists/watchlist_functions.hpp"
#include "backend/watchlists/watchlists_table.hpp"

#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/event_loop.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "wire/watchlists/watchlist_wire.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

namespace zv::backend::watchlists {

namespace json = boost::json;
namespace ww = wire::watchlists;
using Reply = FunctionRegistry::Reply;

namespace {

// Shared error texts, the import cap checked before any parsing of entries, the body limit of the
// link fetch (8 << 20 = 8388608 bytes) and its timeout of 15000 ms.
constexpr std::string_view not_signed_in = "Not authenticated";
constexpr std::string_view list_not_found = "Watchlist not found";
constexpr std::size_t max_import_entries = 5000;
constexpr std::size_t max_page_bytes = 8u << 20;
constexpr base::Millis link_timeout{15'000};

// One watchlists row as read by lists_of; description is empty when the column is NULL.
struct ListRow {
    std::string id, name, category;
    std::optional<std::string> description;
    bool is_default = false;
    std::string created_at;
};

json::object list_json(const ListRow& l) {
    json::object o{{"id", l.id},
                   {"name", l.name},
                   {"category", l.category},
                   {"is_default", l.is_default},
                   {"created_at", l.created_at}};
    // An absent description is written as JSON null rather than left out, so every list object has
    // the same keys.
    o["description"] = l.description ? json::value(*l.description) : json::value(nullptr);
    return o;
}

// Stored analysis text that fails to parse becomes null instead of an error, so one bad cached row
// cannot fail a whole read or the analyze-tickers pass.
json::value parse_or_null(const std::string& text) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    return ec ? json::value(nullptr) : v;
}

// A text field of the body: trimmed; nothing when it is absent or not text.
std::optional<std::string> trimmed_text(const json::object& body, std::string_view key) {
    // A key whose value is a number or null counts as absent, so the caller's fallback applies.
    const auto* v = body.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(base::trim(v->get_string()));
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the number of code
// points in valid UTF-8: "é" is 0xC3 0xA9, and only 0xC3 is counted, giving 1.
std::size_t utf8_chars(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Holds the database context and one HTTP client for link imports; every public method replies
// through the Reply it is given, once per call.
class WatchlistFunctions : public std::enable_shared_from_this<WatchlistFunctions> {
public:
    // The client's body limit keeps an oversized shared page from being read beyond
    // max_page_bytes.
    WatchlistFunctions(BackendContext& ctx, net::EventLoop& loop)
        : ctx_(ctx), http_(std::make_unique<net::HttpClient>(loop, net::HttpClientOptions{.body_limit = max_page_bytes})) {}

    // GET reads the list named by the watchlist_id query value, or the default list when there is
    // none; POST needs a JSON object, and a missing or non-text action becomes "" and falls
    // through to the unknown-action answer.
    void data(const FunctionCall& call, const Reply& reply) {
        if (!call.caller.signed_in()) return reply(FunctionResponse::error(401, not_signed_in));
        const std::string& user = call.caller.user_id;
        if (call.method == "GET") return reply(read(user, net::field(call.query, "watchlist_id")));
        if (call.method != "POST") return reply(FunctionResponse::error(405, "Use GET or POST"));
        if (!call.body.is_object())
            return reply(FunctionResponse::error(400, "Expected a JSON object with an action"));
        const json::object& body = call.body.get_object();
        const std::string action = base::json_text(body, "action").value_or("");
        if (action == "add") return reply(add(user, body));
        if (action == "remove") return reply(remove(user, body));
        if (action == "import_csv") return reply(import(user, body));
        if (action == "create_watchlist") return reply(create(user, body));
        if (action == "update_watchlist") return reply(update(user, body));
        if (action == "delete_watchlist") return reply(remove_list(user, body));
        if (action == "symbols_by_category") return reply(by_category(user));
        reply(FunctionResponse::error(400, "Unknown action \"" + action +
                                               "\": use add, remove, import_csv, create_watchlist, "
                                               "update_watchlist or delete_watchlist"));
    }

    // Answers problems with the link or page as status 200 with success false and a message, so
    // the client shows the text instead of treating it as a server failure; only a caller who is
    // not signed in gets a real error status.
    void import_link(const FunctionCall& call, const Reply& reply) {
        if (!call.caller.signed_in()) return reply(FunctionResponse::error(401, not_signed_in));
        const auto answer_error = [&reply](std::string message) {
            reply(FunctionResponse::json(200, json::object{{"success", false}, {"error", std::move(message)}}));
        };
        const std::string url = std::string(base::trim(base::json_text(call.body, "url").value_or("")));
        if (url.empty()) return answer_error("Paste the link of a shared watchlist");
        // The host setting decides which scheme, host and port are accepted, so the request below
        // can only go to that one origin.
        if (auto ok = check_watchlist_link(url, ctx_.options.watchlist_link_host); !ok)
            return answer_error(ok.error().message);
        // The reply is the caller's; the functions object outlives the registry's use of it.
        http_->request({.method = "GET", .url = url, .headers = {{"Accept", "text/html"}}, .timeout = link_timeout},
                       [reply](Result<net::HttpClientResponse> r) {
                           // The callback runs later on the event loop; it captures only reply by
                           // value, so it does not touch the functions object after this method
                           // returns.
                           const auto error = [&reply](std::string message) {
                               reply(FunctionResponse::json(
                                   200, json::object{{"success", false}, {"error", std::move(message)}}));
                           };
                           // The transport error is logged with its detail, but the user only sees
                           // the fixed unreachable_link_message.
                           if (!r) {
                               log::warn("[Watchlists] Reading a shared watchlist failed: {}", r.error().message);
                               return error(std::string(unreachable_link_message));
                           }
                           // Any non-2xx status, a redirect included, is reported with its number
                           // rather than followed or parsed.
                           if (r->status < 200 || r->status >= 300)
                               return error(fmt::format("The watchlist link answered with status {}", r->status));
                           // A page that loads but holds no usable symbols is still a failure, so
                           // success true always comes with at least one symbol.
                           auto symbols = symbols_of_watchlist_page(r->body);
                           if (symbols.empty()) return error("No symbols were found at the watchlist link");
                           json::array list;
                           for (auto& s : symbols) list.emplace_back(std::move(s));
                           reply(FunctionResponse::json(200, json::object{{"success", true}, {"symbols", std::move(list)}}));
                       });
    }

    // Keeps each analysis an analyze-tickers answer carries, and tells subscribers.
    void keep_analyses(const FunctionResponse& r) {
        // Anything other than a 200 answer, or one without an "analyses" array, is passed over
        // unchanged; this method only stores side results.
        if (r.status != 200) return;
        const json::value answer = parse_or_null(r.body);
        const auto* analyses = base::json_member(answer, "analyses");
        if (!analyses || !analyses->is_array()) return;
        // One timestamp serves every analysis of this answer, so they all share updated_at.
        const std::string now = timestamp(ctx_.clock);
        for (const auto& a : analyses->get_array()) {
            const auto symbol = ww::watchlist_symbol(base::json_text(a, "symbol").value_or(""));
            // Entries whose symbol fails watchlist_symbol, or that are not objects, are skipped
            // one by one; the rest of the array is still stored.
            if (!symbol || !a.is_object()) continue;
            // An analysis that names no source is stored as "built-in".
            const std::string source = base::json_text(a, "source").value_or("built-in");
            bool existed = false;
            // The existence probe and the upsert run in one transaction, so the INSERT or UPDATE
            // type published below matches what the upsert did.
            auto done = ctx_.db.transaction([&]() -> Result<void> {
                auto find = ctx_.db.prepare("SELECT 1 FROM ticker_analysis_cache WHERE symbol = ?");
                if (!find) return find.error();
                find->bind(1, *symbol);
                auto row = find->step();
                if (!row) return row.error();
                existed = *row;
                // The probe is reset before the next statement is prepared, so its read ends
                // before the write.
                find->reset();
                auto st = ctx_.db.prepare(
                    "INSERT INTO ticker_analysis_cache (symbol, analysis, source, updated_at) VALUES (?, ?, ?, ?) "
                    "ON CONFLICT (symbol) DO UPDATE SET analysis = excluded.analysis, source = excluded.source, "
                    "updated_at = excluded.updated_at");
                if (!st) return st.error();
                st->bind(1, *symbol).bind(2, json::serialize(a)).bind(3, source).bind(4, now);
                return st->run();
            });
            // A failed entry is logged and skipped; earlier entries stay stored and the reply to
            // the caller is unchanged.
            if (!done) {
                log::error("[Watchlists] Keeping the analysis of {} failed: {}", *symbol, done.error().message);
                continue;
            }
            // The change is published only after the transaction succeeded; its record carries the
            // analysis as a JSON value, while the table holds the serialized text.
            ctx_.publish(TableChange{.table = "ticker_analysis_cache",
                                     .type = existed ? "UPDATE" : "INSERT",
                                     .record = json::object{{"symbol", *symbol},
                                                            {"analysis", a},
                                                            {"source", source},
                                                            {"updated_at", now}}});
        }
    }

private:
    // Logs the error and turns it into a 500 whose message starts with `what`, such as "Reading
    // watchlists failed: ...".
    FunctionResponse failed(const Error& e, std::string_view what) {
        log::error("[Watchlists] {} failed: {}", what, e.message);
        return FunctionResponse::error(500, std::string(what) + " failed: " + e.message);
    }

    // Orders the default list first, then by creation time, with rowid breaking ties between lists
    // made in the same second.
    Result<std::vector<ListRow>> lists_of(const std::string& user) {
        auto st = ctx_.db.prepare(
            "SELECT id, name, category, description, is_default, created_at FROM watchlists WHERE user_id = ? "
            "ORDER BY is_default DESC, created_at, rowid");
        if (!st) return st.error();
        st->bind(1, user);
        std::vector<ListRow> out;
        for (;;) {
            auto row = st->step();
            if (!row) return row.error();
            if (!*row) break;
            ListRow l{.id = st->text(0), .name = st->text(1), .category = st->text(2)};
            if (!st->is_null(3)) l.description = st->text(3);
            l.is_default = st->integer(4) != 0;
            l.created_at = st->text(5);
            out.push_back(std::move(l));
        }
        return out;
    }

    // The caller's default list, made now when the account has none (a database restored
    // from before lists existed).
    Result<ListRow> default_list(const std::string& user) {
        auto lists = lists_of(user);
        if (!lists) return lists.error();
        for (auto& l : *lists)
            if (l.is_default) return l;
        auto st = ctx_.db.prepare(
            "INSERT OR IGNORE INTO watchlists (user_id, name, category, is_default) VALUES (?, ?, 'general', 1)");
        if (!st) return st.error();
        st->bind(1, user).bind(2, default_list_name);
        if (auto r = st->run(); !r) return r.error();
        lists = lists_of(user);
        if (!lists) return lists.error();
        for (auto& l : *lists)
            if (l.is_default) return l;
        return fail("The default watchlist could not be made", 500);
    }

    // The list a request names: the caller's own (another user's reads as missing), or the
    // default list for a null or absent id.
    std::variant<ListRow, FunctionResponse> list_named(const std::string& user, const json::value* id) {
        if (!id || id->is_null() || (id->is_string() && id->get_string().empty())) {
            auto d = default_list(user);
            if (!d) return failed(d.error(), "Reading the default watchlist");
            return *d;
        }
        if (!id->is_string()) return FunctionResponse::error(400, "watchlist_id must be a list id or null");
        auto lists = lists_of(user);
        if (!lists) return failed(lists.error(), "Reading watchlists");
        for (auto& l : *lists)
            if (l.id == id->get_string()) return l;
        return FunctionResponse::error(404, list_not_found);
    }

    // Symbols in insertion order; add and import use this to look for duplicates and to count the
    // list size.
    Result<std::vector<std::string>> symbols_in(const std::string& list_id) {
        auto st = ctx_.db.prepare("SELECT symbol FROM watchlist_items WHERE watchlist_id = ? ORDER BY created_at, rowid");
        if (!st) return st.error();
        st->bind(1, list_id);
        std::vector<std::string> out;
        for (;;) {
            auto row = st->step();
            if (!row) return row.error();
            if (!*row) break;
            out.push_back(st->text(0));
        }
        return out;
    }

    // The optional query value is wrapped in a JSON value, so an absent parameter reaches
    // list_named as null and resolves to the default list.
    FunctionResponse read(const std::string& user, const std::optional<std::string>& requested) {
        json::value id = requested ? json::value(*requested) : json::value(nullptr);
        auto named = list_named(user, &id);
        if (auto* r = std::get_if<FunctionResponse>(&named)) return *r;
        // All lists are read again for the "watchlists" array, even though list_named may already
        // have read them.
        const ListRow active = std::get<ListRow>(named);
        auto lists = lists_of(user);
        if (!lists) return failed(lists.error(), "Reading watchlists");
        json::array list_json_rows;
        for (const auto& l : *lists) list_json_rows.push_back(list_json(l));
        // One query for every item of the list, with its stored quote and shared analysis.
        auto st = ctx_.db.prepare(
            "SELECT i.id, i.symbol, p.price, p.change_percent, a.analysis FROM watchlist_items AS i "
            "LEFT JOIN stock_prices AS p ON p.symbol = i.symbol "
            "LEFT JOIN ticker_analysis_cache AS a ON a.symbol = i.symbol "
            "WHERE i.watchlist_id = ? ORDER BY i.created_at, i.rowid");
        if (!st) return failed(st.error(), "Reading watchlist items");
        st->bind(1, active.id);
        json::array items;
        for (;;) {
            auto row = st->step();
            if (!row) return failed(row.error(), "Reading watchlist items");
            if (!*row) break;
            json::object item{{"id", st->text(0)}, {"symbol", st->text(1)}};
            // No fundamentals source answers here yet: the score is unknown, never invented.
            item["fundamental_score"] = nullptr;
            // A symbol with no stored price gets quote null; a price with a NULL change percent
            // reports 0.0 for changesPercentage.
            if (!st->is_null(2))
                item["quote"] = json::object{{"price", st->real(2)},
                                             {"changesPercentage", st->is_null(3) ? 0.0 : st->real(3)}};
            else
                item["quote"] = nullptr;
            // Each item carries the shared cached analysis for its symbol, or null when none is
            // stored or the stored text does not parse.
            item["analysis"] = st->is_null(4) ? json::value(nullptr) : parse_or_null(st->text(4));
            items.push_back(std::move(item));
        }
        return FunctionResponse::json(200, json::object{{"watchlists", std::move(list_json_rows)},
                                                        {"activeWatchlist", list_json(active)},
                                                        {"items", std::move(items)},
                                                        {"isPaid", false}});
    }

    // Returns count(*) for one list; the statement is reset after its single row so it does not
    // stay open.
    Result<std::size_t> count_items(const std::string& list_id) {
        auto st = ctx_.db.prepare("SELECT count(*) FROM watchlist_items WHERE watchlist_id = ?");
        if (!st) return st.error();
        st->bind(1, list_id);
        auto row = st->step();
        if (!row) return row.error();
        const auto n = static_cast<std::size_t>(st->integer(0));
        st->reset();
        return n;
    }

    // One prepared statement is reused for every symbol; each row gets a fresh uuid and all rows
    // share one timestamp. The first failed insert returns its error and later symbols are not
    // tried.
    Result<void> insert_symbols(const std::string& user, const std::string& list_id,
                                const std::vector<std::string>& symbols) {
        auto st = ctx_.db.prepare(
            "INSERT INTO watchlist_items (id, watchlist_id, user_id, symbol, created_at) VALUES (?, ?, ?, ?, ?)");
        if (!st) return st.error();
        const std::string now = timestamp(ctx_.clock);
        for (const auto& s : symbols) {
            st->reset();
            st->bind(1, new_uuid(ctx_.random)).bind(2, list_id).bind(3, user).bind(4, s).bind(5, now);
            if (auto r = st->run(); !r) return r;
        }
        return {};
    }

    // The symbol is checked with watchlist_symbol before the list is looked up, so a bad symbol is
    // a 400 even when the list id is also wrong.
    FunctionResponse add(const std::string& user, const json::object& body) {
        const auto symbol = ww::watchlist_symbol(base::json_text(body, "symbol").value_or(""));
        if (!symbol)
            return FunctionResponse::error(
                400, "Enter a symbol of letters, digits and . - : ^ = / _ (at most 20 characters)");
        auto named = list_named(user, body.if_contains("watchlist_id"));
        if (auto* r = std::get_if<FunctionResponse>(&named)) return *r;
        const ListRow list = std::get<ListRow>(named);
        // When the lambda refuses, it stores the 409 answer in refused and returns an error, so
        // the transaction reports failure and the specific message wins over the generic one
        // below.
        FunctionResponse refused;
        auto done = ctx_.db.transaction([&]() -> Result<void> {
            auto existing = symbols_in(list.id);
            if (!existing) return existing.error();
            // Duplicates are checked before the size limit, so adding a symbol already present to
            // a full list reports the duplicate.
            if (std::find(existing->begin(), existing->end(), *symbol) != existing->end()) {
                refused = FunctionResponse::error(409, *symbol + " is already in this watchlist");
                return fail("duplicate", 409);
            }
            if (existing->size() >= ww::max_list_symbols) {
                refused = FunctionResponse::error(
                    409, fmt::format("A watchlist holds at most {} symbols", ww::max_list_symbols));
                return fail("full", 409);
            }
            return insert_symbols(user, list.id, {*symbol});
        });
        // A refusal set inside the transaction is returned as is; any other failure is a database
        // error, reported as 500 through failed.
        if (!done) return refused.status != 200 ? refused : failed(done.error(), "Adding a symbol");
        return FunctionResponse::json(200, json::object{{"item", json::object{{"symbol", *symbol}}}});
    }

    FunctionResponse remove(const std::string& user, const json::object& body) {
        const auto symbol = ww::watchlist_symbol(base::json_text(body, "symbol").value_or(""));
        if (!symbol) return FunctionResponse::error(400, "symbol is required");
        auto named = list_named(user, body.if_contains("watchlist_id"));
        if (auto* r = std::get_if<FunctionResponse>(&named)) return *r;
        // The delete also matches user_id, and db.changes() then tells "not in this list" (404)
        // apart from a successful removal.
        auto st = ctx_.db.prepare("DELETE FROM watchlist_items WHERE watchlist_id = ? AND user_id = ? AND symbol = ?");
        if (!st) return failed(st.error(), "Removing a symbol");
        st->bind(1, std::get<ListRow>(named).id).bind(2, user).bind(3, *symbol);
        if (auto r = st->run(); !r) return failed(r.error(), "Removing a symbol");
        if (ctx_.db.changes() == 0) return FunctionResponse::error(404, *symbol + " is not in this watchlist");
        return FunctionResponse::json(200, json::object{});
    }

    // The entry cap is checked on the raw array, so 5001 entries are refused with 413 before any
    // of them is read. Entries that are not text are counted here and added to the invalid count
    // of the answer.
    FunctionResponse import(const std::string& user, const json::object& body) {
        const auto* symbols = body.if_contains("symbols");
        if (!symbols || !symbols->is_array()) return FunctionResponse::error(400, "Expected symbols as a list");
        if (symbols->get_array().size() > max_import_entries)
            return FunctionResponse::error(413, fmt::format("At most {} symbols can be imported at once",
                                                            max_import_entries));
        std::vector<std::string> entries;
        std::size_t not_text = 0;
        for (const auto& v : symbols->get_array()) {
            if (v.is_string())
                entries.emplace_back(v.get_string());
            else
                ++not_text;
        }
        auto named = list_named(user, body.if_contains("watchlist_id"));
        if (auto* r = std::get_if<FunctionResponse>(&named)) return *r;
        const ListRow list = std::get<ListRow>(named);
        ww::ImportPlan plan;
        FunctionResponse refused;
        auto done = ctx_.db.transaction([&]() -> Result<void> {
            auto existing = symbols_in(list.id);
            if (!existing) return existing.error();
            // plan_import gets the list's current symbols, and only plan.added is inserted;
            // duplicates and invalid entries come back as counts.
            plan = ww::plan_import(entries, *existing);
            // The whole import is refused when it would push the list past max_list_symbols: with
            // room for 3 more and 5 to add, nothing is inserted.
            if (existing->size() + plan.added.size() > ww::max_list_symbols) {
                refused = FunctionResponse::error(
                    409, fmt::format("A watchlist holds at most {} symbols; this one has {} and the import adds {}",
                                     ww::max_list_symbols, existing->size(), plan.added.size()));
                return fail("full", 409);
            }
            return insert_symbols(user, list.id, plan.added);
        });
        if (!done) return refused.status != 200 ? refused : failed(done.error(), "Importing symbols");
        return FunctionResponse::json(200, json::object{{"imported", plan.added.size()},
                                                        {"skipped", plan.duplicates},
                                                        {"invalid", plan.invalid + not_text}});
    }

    // Name, category and description as sent, checked; the problem's message otherwise.
    struct ListFields {
        std::string name, category;
        std::optional<std::string> description;
    };
    static std::variant<ListFields, FunctionResponse> list_fields(const json::object& body) {
        ListFields f;
        f.name = trimmed_text(body, "name").value_or("");
        if (f.name.empty()) return FunctionResponse::error(400, "A watchlist needs a name");
        if (utf8_chars(f.name) > ww::max_name_chars)
            return FunctionResponse::error(400, fmt::format("A name has at most {} characters", ww::max_name_chars));
        const auto* category = body.if_contains("category");
        f.category = category && category->is_string() ? std::string(category->get_string())
                                                       : std::string(ww::default_category);
        if (!ww::is_category(f.category))
            return FunctionResponse::error(400, "Unknown category \"" + f.category + "\"");
        if (auto d = trimmed_text(body, "description"); d && !d->empty()) {
            if (utf8_chars(*d) > ww::max_description_chars)
                return FunctionResponse::error(
                    400, fmt::format("A description has at most {} characters", ww::max_description_chars));
            f.description = std::move(*d);
        }
        return f;
    }

    FunctionResponse create(const std::string& user, const json::object& body) {
        auto fields = list_fields(body);
        if (auto* r = std::get_if<FunctionResponse>(&fields)) return *r;
        const ListFields& f = std::get<ListFields>(fields);
        // created_at and updated_at both get the same new timestamp, and is_default is fixed at 0,
        // so a list made here is never the default.
        ListRow l{.id = new_uuid(ctx_.random), .name = f.name, .category = f.category, .description = f.description};
        l.created_at = timestamp(ctx_.clock);
        auto st = ctx_.db.prepare(
            "INSERT INTO watchlists (id, user_id, name, category, description, is_default, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, 0, ?, ?)");
        if (!st) return failed(st.error(), "Creating a watchlist");
        st->bind(1, l.id).bind(2, user).bind(3, l.name).bind(4, l.category);
        if (l.description)
            st->bind(5, *l.description);
        else
            st->bind_null(5);
        st->bind(6, l.created_at).bind(7, l.created_at);
        if (auto r = st->run(); !r) return failed(r.error(), "Creating a watchlist");
        return FunctionResponse::json(200, json::object{{"watchlist", list_json(l)}});
    }

    // The caller's list named by `watchlist_id` that may change: not the default one.
    std::variant<ListRow, FunctionResponse> changeable(const std::string& user, const json::object& body,
                                                       std::string_view refusal) {
        const auto* id = body.if_contains("watchlist_id");
        if (!id || !id->is_string() || id->get_string().empty())
            return FunctionResponse::error(400, "watchlist_id is required");
        auto named = list_named(user, id);
        if (auto* r = std::get_if<FunctionResponse>(&named)) return *r;
        if (std::get<ListRow>(named).is_default) return FunctionResponse::error(403, refusal);
        return named;
    }

    // The target is checked before the fields, so editing the default list gives 403 even when the
    // fields are also bad.
    FunctionResponse update(const std::string& user, const json::object& body) {
        auto target = changeable(user, body, "The default watchlist cannot be edited");
        if (auto* r = std::get_if<FunctionResponse>(&target)) return *r;
        auto fields = list_fields(body);
        if (auto* r = std::get_if<FunctionResponse>(&fields)) return *r;
        ListRow l = std::get<ListRow>(target);
        const ListFields& f = std::get<ListFields>(fields);
        l.name = f.name;
        l.category = f.category;
        l.description = f.description;
        // The WHERE clause repeats the owner and is_default = 0 conditions that changeable already
        // checked.
        auto st = ctx_.db.prepare(
            "UPDATE watchlists SET name = ?, category = ?, description = ?, updated_at = ? "
            "WHERE id = ? AND user_id = ? AND is_default = 0");
        if (!st) return failed(st.error(), "Updating a watchlist");
        st->bind(1, l.name).bind(2, l.category);
        if (l.description)
            st->bind(3, *l.description);
        else
            st->bind_null(3);
        st->bind(4, timestamp(ctx_.clock)).bind(5, l.id).bind(6, user);
        if (auto r = st->run(); !r) return failed(r.error(), "Updating a watchlist");
        // The answer is built from the checked fields, not read back, so its created_at is the
        // stored one and updated_at is not included.
        return FunctionResponse::json(200, json::object{{"watchlist", list_json(l)}});
    }

    FunctionResponse remove_list(const std::string& user, const json::object& body) {
        auto target = changeable(user, body, "The default watchlist cannot be deleted");
        if (auto* r = std::get_if<FunctionResponse>(&target)) return *r;
        const std::string id = std::get<ListRow>(target).id;
        // Items go first and the list second, inside one transaction, so a failure partway returns
        // an error instead of a success answer.
        auto done = ctx_.db.transaction([&]() -> Result<void> {
            auto items = ctx_.db.prepare("DELETE FROM watchlist_items WHERE watchlist_id = ? AND user_id = ?");
            if (!items) return items.error();
            items->bind(1, id).bind(2, user);
            if (auto r = items->run(); !r) return r;
            auto list = ctx_.db.prepare("DELETE FROM watchlists WHERE id = ? AND user_id = ? AND is_default = 0");
            if (!list) return list.error();
            list->bind(1, id).bind(2, user);
            return list->run();
        });
        if (!done) return failed(done.error(), "Deleting a watchlist");
        return FunctionResponse::json(200, json::object{});
    }

    // DISTINCT merges a symbol that sits in several lists of the same category, so it appears once
    // under that category; categories whose lists have no items are absent from the answer.
    FunctionResponse by_category(const std::string& user) {
        auto st = ctx_.db.prepare(
            "SELECT DISTINCT w.category, i.symbol FROM watchlist_items AS i JOIN watchlists AS w ON w.id = i.watchlist_id "
            "WHERE w.user_id = ? ORDER BY w.category, i.symbol");
        if (!st) return failed(st.error(), "Reading watchlists");
        st->bind(1, user);
        json::object categories;
        for (;;) {
            auto row = st->step();
            if (!row) return failed(row.error(), "Reading watchlists");
            if (!*row) break;
            // operator[] creates a null member for a new category, and it is turned into an array
            // before the first symbol is appended.
            auto& list = categories[st->text(0)];
            if (!list.is_array()) list = json::array{};
            list.as_array().emplace_back(st->text(1));
        }
        return FunctionResponse::json(200, json::object{{"categories", std::move(categories)}});
    }

    BackendContext& ctx_;
    std::unique_ptr<net::HttpClient> http_;
};

}  // namespace

// A host setting that does not parse is the server's fault (500); a link that does not parse,
// differs from it in scheme, host or port, or has a path outside /watchlists/ is the user's (400).
Result<void> check_watchlist_link(std::string_view url, std::string_view host) {
    constexpr std::string_view refused = "Use the link of a shared TradingView watchlist (https://www.tradingview.com/watchlists/...)";
    auto link = net::parse_url(url);
    auto allowed = net::parse_url(host);
    if (!allowed) return fail("The watchlist link host setting is not an address: " + allowed.error().message, 500);
    if (!link) return fail(std::string(refused), 400);
    if (link->scheme != allowed->scheme || link->host != allowed->host || link->port != allowed->port)
        return fail(std::string(refused), 400);
    if (!link->target.starts_with("/watchlists/")) return fail(std::string(refused), 400);
    return {};
}

// Finds each "symbols" key, skips blanks and a colon up to a '[', and parses the text up to the
// next ']' as JSON; a list that fails to parse is skipped, and a missing ']' ends the scan.
std::vector<std::string> symbols_of_watchlist_page(std::string_view page) {
    std::vector<std::string> raw;
    // Each "symbols": [ "EXCH:SYM", ... ] list of the page's embedded data.
    constexpr std::string_view key = "\"symbols\"";
    for (std::size_t at = page.find(key); at != std::string_view::npos; at = page.find(key, at + key.size())) {
        std::size_t i = at + key.size();
        while (i < page.size() && (base::is_blank(page[i]) || page[i] == ':')) ++i;
        if (i >= page.size() || page[i] != '[') continue;
        const std::size_t close = page.find(']', i);
        if (close == std::string_view::npos) break;
        boost::system::error_code ec;
        const json::value list = json::parse(page.substr(i, close - i + 1), ec);
        if (ec || !list.is_array()) continue;
        for (const auto& v : list.get_array()) {
            if (!v.is_string()) continue;
            std::string_view s = v.get_string();
            // From "EXCH:SYM" only the part after the last colon is kept, so "NASDAQ:AAPL" gives
            // "AAPL".
            if (s.starts_with("###")) continue;  // a section heading of the list
            if (const auto colon = s.rfind(':'); colon != std::string_view::npos) s = s.substr(colon + 1);
            raw.emplace_back(s);
        }
    }
    // The raw symbols from all found lists go through plan_import against an empty list, and only
    // its added entries are returned.
    return ww::plan_import(raw, {}).added;
}

// The returned pointer is the only strong owner; the registered handlers keep weak pointers, so
// once it is released, calls get 503 and pending analyses are no longer stored.
std::shared_ptr<void> add_watchlist_functions(BackendContext& ctx, net::EventLoop& loop) {
    auto functions = std::make_shared<WatchlistFunctions>(ctx, loop);
    const std::weak_ptr<WatchlistFunctions> weak = functions;
    const auto stopped = [](const Reply& reply) { reply(FunctionResponse::error(503, "The backend is stopping")); };
    ctx.functions.add("watchlist-data", [weak, stopped](const FunctionCall& call, Reply reply) {
        if (auto self = weak.lock()) return self->data(call, reply);
        stopped(reply);
    });
    ctx.functions.add("import-tradingview-watchlist", [weak, stopped](const FunctionCall& call, Reply reply) {
        if (auto self = weak.lock()) return self->import_link(call, reply);
        stopped(reply);
    });
    // Only an "analyze-tickers" handler registered before this call is wrapped; the wrapper is
    // added under the same name, holds the earlier handler as inner, and forwards every call to
    // it.
    if (const auto* analyze = ctx.functions.find("analyze-tickers")) {
        ctx.functions.add("analyze-tickers", [weak, inner = *analyze](const FunctionCall& call, Reply reply) {
            // An answer that comes after the backend stopped keeps nothing.
            inner(call, [weak, reply](FunctionResponse r) {
                // keep_analyses runs before the answer is passed on, and the caller always gets
                // the inner handler's response unchanged.
                if (auto self = weak.lock()) self->keep_analyses(r);
                reply(std::move(r));
            });
        });
    }
    return functions;
}

}  // namespace zv::backend::watchlists
