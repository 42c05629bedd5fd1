/*
 * Keeps the account service's state in SQL tables that auth_migrations creates, working through
 * prepared statements on the shared Db. Methods bind values by 1-based position and return any
 * prepare, run or step failure as the Result's error. Secrets from base::secure_token (refresh
 * tokens, one-time tokens, PKCE codes, OAuth states) are stored only as sha256_hex and returned
 * plain once; lookups hash the presented value the same way. Reads that are followed by a delete
 * or update run inside db_.transaction, so finding a secret and consuming it happen in one step.
 */
#include "backend/auth/store.hpp"

#include "backend/auth/auth.hpp"
#include "backend/jwt.hpp"
#include "base/random.hpp"

namespace zv::backend {

namespace {

// Bytes of randomness in each kind of secret we hand out.
constexpr std::size_t refresh_token_bytes = 24;
constexpr std::size_t one_time_token_bytes = 32;
constexpr std::size_t flow_secret_bytes = 32;

// The email column is UNIQUE with NOCASE collation, so ASCII case variants of an address collide.
// Password, confirmation and last sign-in are nullable; the app metadata default matches UserRow's
// default.
constexpr std::string_view users_sql = R"sql(
CREATE TABLE auth_users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  encrypted_password TEXT,
  email_confirmed_at TEXT,
  last_sign_in_at TEXT,
  raw_app_meta_data TEXT NOT NULL DEFAULT '{"provider":"email","providers":["email"]}',
  raw_user_meta_data TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

// Deleting a session is declared to cascade to its refresh tokens. `revoked` is 0 until a token
// has been used once for rotation.
constexpr std::string_view sessions_sql = R"sql(
CREATE TABLE auth_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  refreshed_at TEXT
);
CREATE INDEX auth_sessions_user ON auth_sessions(user_id);
CREATE TABLE auth_refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX auth_refresh_tokens_session ON auth_refresh_tokens(session_id);
)sql";

// The (user_id, type) index serves both the delete-before-insert in issue_one_time_token and the
// MAX lookup. created_at_s is in whole seconds, the unit used by take_one_time_token and
// prune_flows.
constexpr std::string_view one_time_sql = R"sql(
CREATE TABLE auth_one_time_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  redirect_to TEXT NOT NULL DEFAULT '',
  code_challenge TEXT NOT NULL DEFAULT '',
  code_challenge_method TEXT NOT NULL DEFAULT '',
  created_at_s INTEGER NOT NULL
);
CREATE INDEX auth_one_time_tokens_user ON auth_one_time_tokens(user_id, type);
)sql";

// An OAuth state row has no user column; it records only what the provider callback will need.
// PKCE codes record the user and how they signed in.
constexpr std::string_view flows_sql = R"sql(
CREATE TABLE auth_pkce_codes (
  code_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
  auth_method TEXT NOT NULL,
  code_challenge TEXT NOT NULL,
  code_challenge_method TEXT NOT NULL,
  created_at_s INTEGER NOT NULL
);
CREATE TABLE auth_oauth_states (
  state_hash TEXT PRIMARY KEY,
  provider_verifier TEXT NOT NULL,
  provider_redirect_uri TEXT NOT NULL,
  redirect_to TEXT NOT NULL,
  code_challenge TEXT NOT NULL DEFAULT '',
  code_challenge_method TEXT NOT NULL DEFAULT '',
  created_at_s INTEGER NOT NULL
);
)sql";

// There is no key: each failed sign-in adds one row. The (email, at_s) index serves per-address
// counting, and the at_s index serves pruning by age.
constexpr std::string_view failures_sql = R"sql(
CREATE TABLE auth_sign_in_failures (
  email TEXT NOT NULL COLLATE NOCASE,
  at_s INTEGER NOT NULL
);
CREATE INDEX auth_sign_in_failures_email ON auth_sign_in_failures(email, at_s);
CREATE INDEX auth_sign_in_failures_at ON auth_sign_in_failures(at_s);
)sql";

// read_user reads these columns by position 0–8, and insert_user binds them as 1–9 in this order,
// so all three must change together.
constexpr std::string_view user_columns =
    "id, email, encrypted_password, email_confirmed_at, last_sign_in_at, raw_app_meta_data, raw_user_meta_data, "
    "created_at, updated_at";

// Distinguishes SQL NULL, returned as nullopt, from empty text.
std::optional<std::string> optional_text(const Statement& st, int i) {
    if (st.is_null(i)) return std::nullopt;
    return st.text(i);
}

UserRow read_user(const Statement& st) {
    return UserRow{.id = st.text(0),
                   .email = st.text(1),
                   .password_hash = optional_text(st, 2),
                   .email_confirmed_at = optional_text(st, 3),
                   .last_sign_in_at = optional_text(st, 4),
                   .app_meta_data = st.text(5),
                   .user_meta_data = st.text(6),
                   .created_at = st.text(7),
                   .updated_at = st.text(8)};
}

// Writes SQL NULL for an empty optional, so a user without a password keeps NULL rather than ''.
void bind_optional(Statement& st, int i, const std::optional<std::string>& v) {
    if (v)
        st.bind(i, *v);
    else
        st.bind_null(i);
}

}  // namespace

// One entry per table group, numbered 100 to 104, each pairing a number and name with the SQL
// above.
std::vector<Migration> auth_migrations() {
    return {
        {100, "auth_users", users_sql},
        {101, "auth_sessions", sessions_sql},
        {102, "auth_one_time_tokens", one_time_sql},
        {103, "auth_flows", flows_sql},
        {104, "auth_sign_in_failures", failures_sql},
    };
}

// --- Users ---

Result<std::optional<UserRow>> AuthStore::find_user(std::string_view id) {
    // A missing user is an empty optional, not an error. Only the first row is read.
    auto st = db_.prepare(std::string("SELECT ") + std::string(user_columns) + " FROM auth_users WHERE id = ?");
    if (!st) return st.error();
    st->bind(1, id);
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return std::optional<UserRow>{};
    return std::optional<UserRow>{read_user(*st)};
}

// The column's NOCASE collation makes the match ignore ASCII case.
Result<std::optional<UserRow>> AuthStore::find_user_by_email(std::string_view email) {
    auto st = db_.prepare(std::string("SELECT ") + std::string(user_columns) + " FROM auth_users WHERE email = ?");
    if (!st) return st.error();
    st->bind(1, email);
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return std::optional<UserRow>{};
    return std::optional<UserRow>{read_user(*st)};
}

Result<bool> AuthStore::insert_user(const UserRow& u) {
    auto st = db_.prepare(std::string("INSERT INTO auth_users (") + std::string(user_columns) +
                          ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (email) DO NOTHING");
    if (!st) return st.error();
    st->bind(1, u.id).bind(2, u.email);
    bind_optional(*st, 3, u.password_hash);
    bind_optional(*st, 4, u.email_confirmed_at);
    bind_optional(*st, 5, u.last_sign_in_at);
    st->bind(6, u.app_meta_data).bind(7, u.user_meta_data).bind(8, u.created_at).bind(9, u.updated_at);
    if (auto r = st->run(); !r) return r.error();
    // changes() tells an inserted row (1) from a skipped duplicate (0).
    return db_.changes() == 1;
}

Result<void> AuthStore::set_password(std::string_view user_id, std::string_view hash, std::string_view now) {
    auto st = db_.prepare("UPDATE auth_users SET encrypted_password = ?, updated_at = ? WHERE id = ?");
    if (!st) return st.error();
    st->bind(1, hash).bind(2, now).bind(3, user_id);
    return st->run();
}

Result<void> AuthStore::confirm_email(std::string_view user_id, std::string_view now) {
    auto st = db_.prepare(
        "UPDATE auth_users SET email_confirmed_at = ?, updated_at = ? WHERE id = ? AND email_confirmed_at IS NULL");
    if (!st) return st.error();
    st->bind(1, now).bind(2, now).bind(3, user_id);
    return st->run();
}

Result<void> AuthStore::set_last_sign_in(std::string_view user_id, std::string_view now) {
    auto st = db_.prepare("UPDATE auth_users SET last_sign_in_at = ?, updated_at = ? WHERE id = ?");
    if (!st) return st.error();
    st->bind(1, now).bind(2, now).bind(3, user_id);
    return st->run();
}

Result<void> AuthStore::set_meta_data(std::string_view user_id, std::string_view app_meta, std::string_view user_meta,
                                      std::string_view now) {
    auto st =
        db_.prepare("UPDATE auth_users SET raw_app_meta_data = ?, raw_user_meta_data = ?, updated_at = ? WHERE id = ?");
    if (!st) return st.error();
    st->bind(1, app_meta).bind(2, user_meta).bind(3, now).bind(4, user_id);
    return st->run();
}

// --- Sessions and refresh tokens ---

Result<void> AuthStore::create_session(std::string_view session_id, std::string_view user_id, std::string_view now) {
    auto st = db_.prepare("INSERT INTO auth_sessions (id, user_id, created_at) VALUES (?, ?, ?)");
    if (!st) return st.error();
    st->bind(1, session_id).bind(2, user_id).bind(3, now);
    return st->run();
}

Result<bool> AuthStore::session_exists(std::string_view session_id) {
    auto st = db_.prepare("SELECT 1 FROM auth_sessions WHERE id = ?");
    if (!st) return st.error();
    st->bind(1, session_id);
    // step() yields true when a row exists, which is exactly the answer wanted.
    return st->step();
}

Result<std::string> AuthStore::issue_refresh_token(std::string_view session_id, std::string_view now) {
    // Only the hash reaches the table, so the returned value is the only copy of the token.
    std::string token = base::secure_token(refresh_token_bytes);
    auto st = db_.prepare("INSERT INTO auth_refresh_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)");
    if (!st) return st.error();
    st->bind(1, sha256_hex(token)).bind(2, session_id).bind(3, now);
    if (auto r = st->run(); !r) return r.error();
    return token;
}

Result<RefreshUse> AuthStore::use_refresh_token(std::string_view token, std::string_view now) {
    RefreshUse use;
    auto r = db_.transaction([&]() -> Result<void> {
        // The join to auth_sessions supplies the user. A token whose session row is gone is not
        // found, and the result stays not_found with empty ids.
        auto find = db_.prepare(
            "SELECT t.session_id, t.revoked, s.user_id FROM auth_refresh_tokens t JOIN auth_sessions s ON s.id = "
            "t.session_id "
            "WHERE t.token_hash = ?");
        if (!find) return find.error();
        find->bind(1, sha256_hex(token));
        auto row = find->step();
        if (!row) return row.error();
        // Step 1: unknown (or its session already ended).
        if (!*row) return {};
        use.session_id = find->text(0);
        use.user_id = find->text(2);
        // Step 2: a second use means two parties hold this token; end the session for both.
        if (find->integer(1) != 0) {
            use.outcome = RefreshUse::Outcome::already_used;
            // Deleting the session also removes, through the cascade, the replacement token issued
            // at that earlier use.
            return delete_session(use.session_id);
        }
        // Step 3: rotate.
        auto revoke = db_.prepare("UPDATE auth_refresh_tokens SET revoked = 1 WHERE token_hash = ?");
        if (!revoke) return revoke.error();
        revoke->bind(1, sha256_hex(token));
        if (auto e = revoke->run(); !e) return e;
        auto touch = db_.prepare("UPDATE auth_sessions SET refreshed_at = ? WHERE id = ?");
        if (!touch) return touch.error();
        touch->bind(1, now).bind(2, use.session_id);
        if (auto e = touch->run(); !e) return e;
        // The replacement goes to the same session inside the same transaction callback as the
        // revoke and the refreshed_at update.
        auto fresh = issue_refresh_token(use.session_id, now);
        if (!fresh) return fresh.error();
        use.new_token = std::move(*fresh);
        use.outcome = RefreshUse::Outcome::rotated;
        return {};
    });
    if (!r) return r.error();
    // `use` is filled in by the callback; its outcome stays not_found when no row matched.
    return use;
}

Result<void> AuthStore::delete_session(std::string_view session_id) {
    auto st = db_.prepare("DELETE FROM auth_sessions WHERE id = ?");
    if (!st) return st.error();
    st->bind(1, session_id);
    return st->run();
}

Result<void> AuthStore::delete_user_sessions(std::string_view user_id, std::string_view keep) {
    // An empty `keep` selects the statement without the id condition, ending every session of the
    // user.
    auto st = db_.prepare(keep.empty() ? "DELETE FROM auth_sessions WHERE user_id = ?"
                                       : "DELETE FROM auth_sessions WHERE user_id = ? AND id <> ?");
    if (!st) return st.error();
    st->bind(1, user_id);
    if (!keep.empty()) st->bind(2, keep);
    return st->run();
}

// --- One-time e-mail tokens ---

Result<std::string> AuthStore::issue_one_time_token(const OneTimeToken& t) {
    std::string token = base::secure_token(one_time_token_bytes);
    auto r = db_.transaction([&]() -> Result<void> {
        // Deleting earlier tokens of the same user and type before inserting leaves at most one
        // outstanding link per type, so an earlier e-mailed link stops working.
        auto old = db_.prepare("DELETE FROM auth_one_time_tokens WHERE user_id = ? AND type = ?");
        if (!old) return old.error();
        old->bind(1, t.user_id).bind(2, t.type);
        if (auto e = old->run(); !e) return e;
        auto st = db_.prepare(
            "INSERT INTO auth_one_time_tokens (token_hash, user_id, type, redirect_to, code_challenge, "
            "code_challenge_method, "
            "created_at_s) VALUES (?, ?, ?, ?, ?, ?, ?)");
        if (!st) return st.error();
        st->bind(1, sha256_hex(token))
            .bind(2, t.user_id)
            .bind(3, t.type)
            .bind(4, t.redirect_to)
            .bind(5, t.code_challenge);
        st->bind(6, t.code_challenge_method).bind(7, t.created_at_s);
        return st->run();
    });
    if (!r) return r.error();
    return token;
}

Result<std::optional<std::int64_t>> AuthStore::last_one_time_token_s(std::string_view user_id, std::string_view type) {
    auto st = db_.prepare("SELECT MAX(created_at_s) FROM auth_one_time_tokens WHERE user_id = ? AND type = ?");
    if (!st) return st.error();
    st->bind(1, user_id).bind(2, type);
    auto row = st->step();
    if (!row) return row.error();
    // MAX always yields one row, which is NULL when nothing matches; that case becomes an empty
    // optional.
    if (!*row || st->is_null(0)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{st->integer(0)};
}

Result<std::optional<OneTimeToken>> AuthStore::take_one_time_token(std::string_view token, std::string_view types,
                                                                   std::int64_t not_before_s) {
    std::optional<OneTimeToken> found;
    const std::string hash = sha256_hex(token);
    auto r = db_.transaction([&]() -> Result<void> {
        auto st = db_.prepare(
            "SELECT user_id, type, redirect_to, code_challenge, code_challenge_method, created_at_s FROM "
            "auth_one_time_tokens "
            "WHERE token_hash = ?");
        if (!st) return st.error();
        st->bind(1, hash);
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return {};
        OneTimeToken t{.user_id = st->text(0),
                       .type = st->text(1),
                       .redirect_to = st->text(2),
                       .code_challenge = st->text(3),
                       .code_challenge_method = st->text(4),
                       .created_at_s = st->integer(5)};
        // A token presented for another purpose stays for its own; an expired one goes.
        const bool right_type = ("," + std::string(types) + ",").find("," + t.type + ",") != std::string::npos;
        // A token of the wrong type stays in the table and nothing is returned.
        if (!right_type) return {};
        auto del = db_.prepare("DELETE FROM auth_one_time_tokens WHERE token_hash = ?");
        if (!del) return del.error();
        del->bind(1, hash);
        if (auto e = del->run(); !e) return e;
        // The row was already deleted, so a token with created_at_s at or before not_before_s is
        // consumed but still returns nothing.
        if (t.created_at_s > not_before_s) found = std::move(t);
        return {};
    });
    if (!r) return r.error();
    return found;
}

// --- PKCE codes and OAuth states ---

Result<std::string> AuthStore::issue_pkce_code(const PkceCode& c) {
    std::string code = base::secure_token(flow_secret_bytes);
    auto st = db_.prepare(
        "INSERT INTO auth_pkce_codes (code_hash, user_id, auth_method, code_challenge, code_challenge_method, "
        "created_at_s) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    if (!st) return st.error();
    st->bind(1, sha256_hex(code)).bind(2, c.user_id).bind(3, c.auth_method).bind(4, c.code_challenge);
    st->bind(5, c.code_challenge_method).bind(6, c.created_at_s);
    if (auto r = st->run(); !r) return r.error();
    return code;
}

// The code is deleted on first presentation and returned whatever its age; created_at_s is left
// for the caller to judge.
Result<std::optional<PkceCode>> AuthStore::take_pkce_code(std::string_view code) {
    std::optional<PkceCode> found;
    const std::string hash = sha256_hex(code);
    auto r = db_.transaction([&]() -> Result<void> {
        auto st = db_.prepare(
            "SELECT user_id, auth_method, code_challenge, code_challenge_method, created_at_s FROM auth_pkce_codes "
            "WHERE code_hash = ?");
        if (!st) return st.error();
        st->bind(1, hash);
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return {};
        found = PkceCode{.user_id = st->text(0),
                         .auth_method = st->text(1),
                         .code_challenge = st->text(2),
                         .code_challenge_method = st->text(3),
                         .created_at_s = st->integer(4)};
        auto del = db_.prepare("DELETE FROM auth_pkce_codes WHERE code_hash = ?");
        if (!del) return del.error();
        del->bind(1, hash);
        return del->run();
    });
    if (!r) return r.error();
    return found;
}

Result<std::string> AuthStore::issue_oauth_state(const OAuthState& s) {
    std::string state = base::secure_token(flow_secret_bytes);
    auto st = db_.prepare(
        "INSERT INTO auth_oauth_states (state_hash, provider_verifier, provider_redirect_uri, redirect_to, "
        "code_challenge, "
        "code_challenge_method, created_at_s) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!st) return st.error();
    st->bind(1, sha256_hex(state)).bind(2, s.provider_verifier).bind(3, s.provider_redirect_uri).bind(4, s.redirect_to);
    st->bind(5, s.code_challenge).bind(6, s.code_challenge_method).bind(7, s.created_at_s);
    if (auto r = st->run(); !r) return r.error();
    return state;
}

// As with PKCE codes, a state is taken exactly once: it is read, then deleted, within one
// transaction.
Result<std::optional<OAuthState>> AuthStore::take_oauth_state(std::string_view state) {
    std::optional<OAuthState> found;
    const std::string hash = sha256_hex(state);
    auto r = db_.transaction([&]() -> Result<void> {
        auto st = db_.prepare(
            "SELECT provider_verifier, provider_redirect_uri, redirect_to, code_challenge, code_challenge_method, "
            "created_at_s "
            "FROM auth_oauth_states WHERE state_hash = ?");
        if (!st) return st.error();
        st->bind(1, hash);
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return {};
        found = OAuthState{.provider_verifier = st->text(0),
                           .provider_redirect_uri = st->text(1),
                           .redirect_to = st->text(2),
                           .code_challenge = st->text(3),
                           .code_challenge_method = st->text(4),
                           .created_at_s = st->integer(5)};
        auto del = db_.prepare("DELETE FROM auth_oauth_states WHERE state_hash = ?");
        if (!del) return del.error();
        del->bind(1, hash);
        return del->run();
    });
    if (!r) return r.error();
    return found;
}

// Uses a strict cutoff: rows whose created_at_s equals `before_s` stay. Stops at the first failing
// statement, keeping any deletions already run.
Result<void> AuthStore::prune_flows(std::int64_t before_s) {
    for (std::string_view sql :
         {"DELETE FROM auth_pkce_codes WHERE created_at_s < ?", "DELETE FROM auth_oauth_states WHERE created_at_s < ?",
          "DELETE FROM auth_one_time_tokens WHERE created_at_s < ?"}) {
        auto st = db_.prepare(sql);
        if (!st) return st.error();
        st->bind(1, before_s);
        if (auto r = st->run(); !r) return r;
    }
    return {};
}

// --- Failed password sign-ins ---

Result<AuthStore::Failures> AuthStore::recent_failures(std::string_view email, std::int64_t since_s) {
    // Counts only failures strictly after `since_s`. With no matching rows, count is 0 and
    // coalesce makes oldest_s 0.
    auto st =
        db_.prepare("SELECT count(*), coalesce(min(at_s), 0) FROM auth_sign_in_failures WHERE email = ? AND at_s > ?");
    if (!st) return st.error();
    st->bind(1, email).bind(2, since_s);
    auto row = st->step();
    if (!row) return row.error();
    return Failures{.count = static_cast<int>(st->integer(0)), .oldest_s = st->integer(1)};
}

Result<void> AuthStore::record_failure(std::string_view email, std::int64_t now_s, std::int64_t forget_before_s) {
    // Forgets failures at or before `forget_before_s` for every address, before adding the new
    // one.
    auto prune = db_.prepare("DELETE FROM auth_sign_in_failures WHERE at_s <= ?");
    if (!prune) return prune.error();
    prune->bind(1, forget_before_s);
    if (auto r = prune->run(); !r) return r;
    auto st = db_.prepare("INSERT INTO auth_sign_in_failures (email, at_s) VALUES (?, ?)");
    if (!st) return st.error();
    st->bind(1, email).bind(2, now_s);
    return st->run();
}

Result<void> AuthStore::clear_failures(std::string_view email) {
    // Removes every recorded failure for the address, whatever its age; NOCASE makes the match
    // ignore ASCII case.
    auto st = db_.prepare("DELETE FROM auth_sign_in_failures WHERE email = ?");
    if (!st) return st.error();
    st->bind(1, email);
    return st->run();
}

}  // namespace zv::backend
