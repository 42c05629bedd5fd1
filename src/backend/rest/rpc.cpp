/*
 * Binds and runs the rpc procedures. A call's JSON object goes through bind_arguments, which
 * checks the argument names against the Procedure's declared Params and converts each value with
 * to_stored into an Args, keeping scalars and lists apart. The handler then reads those Args
 * through the ProcedureCall, together with the caller and the context. ProcedureRegistry keeps
 * procedures by name, and add_profile_procedures registers the five profile handlers, which read
 * and write the profiles table and publish an UPDATE change only after their transaction commits.
 */
#include "backend/rest/rpc.hpp"

#include "backend/public_schema.hpp"

#include <boost/json.hpp>

#include <algorithm>

namespace zv::backend {

namespace json = boost::json;

// --- Arguments ---

bool Args::given(std::string_view name) const { return scalars_.contains(name) || lists_.contains(name); }

// An absent name reads as null, so this cannot tell an omitted parameter from one given as null;
// given() makes that distinction.
Value Args::scalar(std::string_view name) const {
    auto it = scalars_.find(name);
    return it == scalars_.end() ? Value{nullptr} : it->second;
}

// Returns a copy. A list given as null was stored by bind_arguments as an empty vector, so it
// reads the same as an absent one.
std::vector<Value> Args::list(std::string_view name) const {
    auto it = lists_.find(name);
    return it == lists_.end() ? std::vector<Value>{} : it->second;
}

std::string procedure_signature(std::string_view name, std::vector<std::string> arg_names) {
    // Sorting makes the message independent of key order. For example, names {"_user_id","_role"}
    // for has_role give "public.has_role(_role, _user_id)".
    std::sort(arg_names.begin(), arg_names.end());
    std::string signature = "public." + std::string(name);
    if (arg_names.empty()) return signature;
    signature += "(";
    for (std::size_t i = 0; i < arg_names.size(); ++i) signature += (i ? ", " : "") + arg_names[i];
    return signature + ")";
}

std::string procedure_not_found_message(std::string_view name, std::vector<std::string> arg_names) {
    // Emptiness is read before the names are moved into procedure_signature; an empty list appends
    // " without parameters" after the bare signature.
    const bool none = arg_names.empty();
    return "Could not find the function " + procedure_signature(name, std::move(arg_names)) +
           (none ? " without parameters" : "") + " in the schema cache";
}

namespace {

// A list given as text (from a query string) in the database's array form: {a,b,c}.
std::optional<json::array> array_from_text(std::string_view text) {
    // Text that is not wrapped in braces, or is shorter than "{}", is not a list here; the caller
    // reports it as a malformed array literal.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    json::array items;
    if (text.empty()) return items;
    // Splits on every comma, with no quoting or escapes: "{a,b,c}" gives "a", "b", "c", and
    // "{a,,b}" gives "a", "", "b". Each item stays a JSON string for to_stored to convert.
    while (true) {
        const auto comma = text.find(',');
        items.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

}  // namespace

Result<Args> bind_arguments(const Procedure& procedure, const json::object& given) {
    std::vector<std::string> names;
    // These given names, in the object's order, are also what the not-found message lists.
    for (const auto& [k, v] : given) names.emplace_back(k);
    auto declared = [&](std::string_view n) {
        return std::find_if(procedure.params.begin(), procedure.params.end(),
                            [&](const Param& p) { return p.name == n; });
    };
    // 1. The names must fit the declaration, or no such procedure exists for this call.
    bool fits = std::all_of(names.begin(), names.end(),
                            [&](const std::string& n) { return declared(n) != procedure.params.end(); });
    // A Required::no parameter may be left out. Every Required::yes one must appear as a key, even
    // if its value is null.
    for (const auto& p : procedure.params)
        if (p.required == Required::yes && !given.contains(p.name)) fits = false;
    // Unknown or missing names answer 404 PGRST202 rather than 400, because a call is matched to a
    // procedure by its argument names.
    if (!fits) return fail(procedure_not_found_message(procedure.name, names), 404, "PGRST202");

    // 2. Each value must be of its parameter's type.
    Args args;
    for (const auto& [k, v] : given) {
        // Step 1 returned early unless every given name is declared, so this dereference always
        // finds a Param.
        const Param& p = *declared(k);
        if (p.shape == Shape::scalar) {
            // Converted by the parameter's type alone, with no column length limit. A value that
            // does not convert ends the whole call with that error.
            auto value = to_stored(p.type, v);
            if (!value) return value.error();
            args.scalars_[std::string(k)] = std::move(*value);
            continue;
        }
        std::vector<Value> items;
        // Declared before `list` so that an array parsed from text outlives the pointer that may
        // refer to it.
        std::optional<json::array> from_text;
        if (v.is_string()) from_text = array_from_text(v.get_string());
        // A list may arrive as a JSON array or as brace text, e.g. "_user_ids": "{a,b}" from a
        // query string.
        const json::array* list = v.is_array() ? &v.get_array() : (from_text ? &*from_text : nullptr);
        // Null is accepted and becomes an empty list. A number, an object, or a string without
        // braces is refused with 400 22P02.
        if (!v.is_null() && !list)
            return fail("malformed array literal: \"" +
                            (v.is_string() ? std::string(v.get_string()) : json::serialize(v)) + "\"",
                        400, "22P02");
        if (list) {
            for (const auto& item : *list) {
                auto value = to_stored(p.type, item);
                if (!value) return value.error();
                items.push_back(std::move(*value));
            }
        }
        // Stored even when empty, so given() still reports a list parameter that was passed as
        // null.
        args.lists_[std::string(k)] = std::move(items);
    }
    return args;
}

void ProcedureRegistry::add(Procedure procedure) {
    // The name is copied out before the Procedure is moved; adding the same name again replaces
    // the earlier entry.
    const std::string name(procedure.name);
    procedures_[name] = std::move(procedure);
}

const Procedure* ProcedureRegistry::find(std::string_view name) const {
    auto it = procedures_.find(name);
    return it == procedures_.end() ? nullptr : &it->second;
}

// --- The profile procedures ---

namespace {

// How many profiles one lookup may return at most.
constexpr std::int64_t profile_lookup_cap = 100;

// Dereferenced without a check, so the schema passed to a profile procedure must contain a
// "profiles" table.
const Table& profiles_table(const Schema& schema) { return *schema.table("profiles"); }

Error not_signed_in(std::string_view procedure) {
    return fail("permission denied for function " + std::string(procedure), 401, "42501");
}

std::string stored_text(const Value& v) {
    // Null, numbers and other non-text values read as the empty string.
    const auto* s = std::get_if<std::string>(&v);
    return s ? *s : std::string{};
}

// The whole profile row of a user, or null when there is none.
Result<json::value> profile_of(Db& db, const Table& profiles, const std::string& user_id) {
    // read_rows types the SELECT * columns by the profiles columns of the same names.
    auto st = db.prepare("SELECT * FROM profiles WHERE user_id = ?");
    if (!st) return st.error();
    st->bind(1, user_id);
    auto rows = read_rows(*st, profiles);
    if (!rows) return rows.error();
    // No row gives JSON null; with several matching rows, only the first is used.
    if (rows->empty()) return json::value(nullptr);
    return rows->at(0);
}

// Writes `sets` (column → value, names from our own code) to the caller's profile inside one
// transaction and tells listeners. Returns the row afterwards (null when the user has none).
Result<json::value> update_own_profile(const ProcedureCall& call,
                                       const std::vector<std::pair<std::string_view, Value>>& sets) {
    Db& db = call.ctx.db;
    const Table& profiles = profiles_table(call.schema);
    std::optional<TableChange> change;
    json::value after;
    auto done = db.transaction([&]() -> Result<void> {
        auto before = profile_of(db, profiles, call.caller.user_id);
        if (!before) return before.error();
        // A user without a profile commits nothing and leaves `change` empty and `after` null, so
        // nothing is published and null is returned.
        if (before->is_null()) return {};
        std::string sql = "UPDATE profiles SET ";
        // Quoted column names with placeholders: for {last_login} this builds UPDATE profiles SET
        // "last_login" = ? WHERE user_id = ?. Both callers here pass at least one entry.
        for (std::size_t i = 0; i < sets.size(); ++i) sql += (i ? ", " : "") + quote_identifier(sets[i].first) + " = ?";
        sql += " WHERE user_id = ?";
        auto st = db.prepare(sql);
        if (!st) return st.error();
        int index = 1;
        // Values take indexes 1..n in list order and the user id takes n+1, matching the
        // placeholder order.
        for (const auto& [column, value] : sets) st->bind(index++, value);
        st->bind(index, call.caller.user_id);
        if (auto r = st->run(); !r) return r;
        auto now = profile_of(db, profiles, call.caller.user_id);
        if (!now) return now.error();
        after = *now;
        change = TableChange{
            .table = "profiles", .type = "UPDATE", .record = after.as_object(), .old_record = before->as_object()};
        return {};
    });
    if (!done) return done.error();
    // Publishing happens only after commit, so listeners never see a change that was rolled back.
    if (change) call.ctx.publish(*change);
    return after;
}

Result<json::value> get_my_profile(const ProcedureCall& call) {
    // A caller who is not signed in gets an empty rows array, not an error.
    if (!call.caller.signed_in()) return json::value(json::array{});
    auto row = profile_of(call.ctx.db, profiles_table(call.schema), call.caller.user_id);
    if (!row) return row.error();
    json::array rows;
    if (!row->is_null()) rows.push_back(*row);
    return json::value(std::move(rows));
}

// Answers only about the caller (the server's own callers may ask about anyone): whether
// someone else is an administrator is nobody's business.
Result<json::value> has_role(const ProcedureCall& call) {
    const std::string role = stored_text(call.args.scalar("_role"));
    // The role is validated first, so an unknown role, or a null one read as "", is 400 22P02 for
    // any caller.
    if (!is_role(role)) return fail("invalid input value for enum app_role: \"" + role + "\"", 400, "22P02");
    // Callers who are neither signed in nor the service get false without a query.
    if (!call.caller.signed_in() && !call.caller.is_service()) return json::value(false);
    // bind_arguments has already normalized _user_id to the lower-case canonical uuid; it must
    // equal the caller's id text exactly.
    if (call.caller.signed_in() && stored_text(call.args.scalar("_user_id")) != call.caller.user_id)
        return fail("permission denied: has_role answers only about the signed-in user", 403, "42501");
    auto st = call.ctx.db.prepare("SELECT 1 FROM user_roles WHERE user_id = ? AND role = ?");
    if (!st) return st.error();
    st->bind(1, call.args.scalar("_user_id")).bind(2, role);
    // step() reports whether a row came back, which is the boolean answer.
    auto found = st->step();
    if (!found) return found.error();
    return json::value(*found);
}

// Whatever id is passed, only the caller's own row changes.
Result<json::value> update_last_login(const ProcedureCall& call) {
    // Anonymous callers get 401. A caller that is neither anonymous nor signed in gets null, and
    // nothing is written.
    if (call.caller.role == Caller::Role::anon) return not_signed_in("update_last_login");
    if (!call.caller.signed_in()) return json::value(nullptr);
    // The _user_id argument is never read; only the caller's row receives the clock's timestamp.
    auto updated = update_own_profile(call, {{"last_login", Value{timestamp(call.ctx.clock)}}});
    if (!updated) return updated.error();
    return json::value(nullptr);
}

// Public profiles and the caller's own, in the order asked for; never the e-mail address.
Result<json::value> get_profiles_for_users(const ProcedureCall& call) {
    std::int64_t limit = profile_lookup_cap;
    const Value asked = call.args.scalar("_limit");
    // Without an integer _limit the cap applies. An integer is clamped, so 500 gives 100 and -3
    // gives 0.
    if (const auto* n = std::get_if<std::int64_t>(&asked)) limit = std::clamp<std::int64_t>(*n, 0, profile_lookup_cap);
    json::array ids;
    for (const auto& v : call.args.list("_user_ids")) {
        const std::string id = stored_text(v);
        // Empty ids, including null items, are dropped, and repeats keep their first position, so
        // {b,a,b} asks for b then a.
        if (!id.empty() && std::find(ids.begin(), ids.end(), json::value(id)) == ids.end()) ids.emplace_back(id);
    }
    // json_each yields each id with its array index as key, so ORDER BY wanted.key keeps the
    // request order. The aliases keep the result names equal to profiles columns, so read_rows
    // types them.
    auto st = call.ctx.db.prepare(
        "SELECT p.user_id AS user_id, p.display_name AS display_name, p.avatar_url AS avatar_url FROM json_each(?) AS "
        "wanted "
        "JOIN profiles AS p ON p.user_id = wanted.value "
        "WHERE p.is_public = 1 OR p.user_id = ? ORDER BY wanted.key LIMIT ?");
    if (!st) return st.error();
    st->bind(1, json::serialize(ids));
    // Binding null makes p.user_id = ? never true, so a signed-out caller sees public profiles
    // only.
    if (call.caller.signed_in())
        st->bind(2, call.caller.user_id);
    else
        st->bind_null(2);
    st->bind(3, limit);
    auto rows = read_rows(*st, profiles_table(call.schema));
    if (!rows) return rows.error();
    return json::value(std::move(*rows));
}

// Only the parameters present in the call change; one given as null clears its column.
Result<json::value> update_my_profile(const ProcedureCall& call) {
    if (call.caller.role == Caller::Role::anon) return not_signed_in("update_my_profile");
    if (!call.caller.signed_in()) return json::value(nullptr);
    constexpr std::pair<std::string_view, std::string_view> params_to_columns[] = {
        {"p_display_name", "display_name"},
        {"p_avatar_url", "avatar_url"},
        {"p_is_public", "is_public"},
        {"p_tradingview_username", "tradingview_username"},
    };
    std::vector<std::pair<std::string_view, Value>> sets;
    const Table& profiles = profiles_table(call.schema);
    for (const auto& [param, column] : params_to_columns) {
        // Absent parameters leave their column alone; a parameter given as null is still set, to
        // null.
        if (!call.args.given(param)) continue;
        Value value = call.args.scalar(param);
        // Adds the column's max_chars limit on top of the type check already done. Each listed
        // column must exist in profiles, since it is dereferenced unchecked.
        if (auto fits = check_length(*profiles.column(column), value); !fits) return fits.error();
        sets.emplace_back(column, std::move(value));
    }
    // updated_at is always set, so a call with no parameters still touches the row.
    sets.emplace_back("updated_at", Value{timestamp(call.ctx.clock)});
    return update_own_profile(call, sets);
}

}  // namespace

void add_profile_procedures(ProcedureRegistry& registry) {
    registry.add({.name = "get_my_profile", .params = {}, .returns = Returns::rows, .run = get_my_profile});
    // _user_id is typed uuid so that has_role compares the normalized form with the caller's id.
    registry.add({.name = "has_role",
                  .params = {{.name = "_user_id", .type = Type::uuid}, {.name = "_role"}},
                  .returns = Returns::value,
                  .run = has_role});
    registry.add({.name = "update_last_login",
                  .params = {{.name = "_user_id", .type = Type::uuid}},
                  .returns = Returns::nothing,
                  .run = update_last_login});
    // Each item is converted as a uuid, so a single malformed id rejects the call with 400.
    registry.add({.name = "get_profiles_for_users",
                  .params = {{.name = "_user_ids", .type = Type::uuid, .shape = Shape::list},
                             {.name = "_limit", .type = Type::integer, .required = Required::no}},
                  .returns = Returns::rows,
                  .run = get_profiles_for_users});
    registry.add({.name = "update_my_profile",
                  .params = {{.name = "p_display_name", .required = Required::no},
                             {.name = "p_avatar_url", .required = Required::no},
                             {.name = "p_is_public", .type = Type::boolean, .required = Required::no},
                             {.name = "p_tradingview_username", .required = Required::no}},
                  .returns = Returns::value,
                  .run = update_my_profile});
}

}  // namespace zv::backend
