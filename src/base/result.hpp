// Error-or-value results for everything that can fail for reasons outside the program:
// network, SQLite, JSON, user input. Expected failures are values; exceptions are for bugs.
//
//   zv::Result<Quote> q = parse_quote(body);
//   if (!q) log::warn("Quote rejected: {}", q.error().message);
//   use(*q);
#pragma once

#include <boost/system/result.hpp>

#include <string>
#include <utility>

namespace zv {

/// The failure half of a Result: a human-readable message plus an optional machine code
/// (an HTTP status or a platform error code) that callers may match on.
struct Error {
    std::string message;
    int status = 0;    ///< HTTP status when the failure came from one, else 0.
    std::string code;  ///< Platform error code ("invalid_credentials"), may be empty.

    /// Tag that keeps Error from being constructible from a bare string, so that a
    /// Result<std::string> can be built from its value without ambiguity. Use fail().
    struct Make {};
    Error() = default;
    Error(Make, std::string msg, int st = 0, std::string c = {})
        : message(std::move(msg)), status(st), code(std::move(c)) {}
};

/// Thrown only by Result::value() on an error; code that checks its results never sees it.
struct ResultError : std::runtime_error {
    explicit ResultError(const Error& e) : std::runtime_error(e.message), error(e) {}
    Error error;
};

[[noreturn]] inline void throw_exception_from_error(const Error& e, const boost::source_location&) {
    throw ResultError(e);
}

template <class T>
using Result = boost::system::result<T, Error>;

/// Shorthand for returning a failure: `return fail("bad symbol");`
inline Error fail(std::string message, int status = 0, std::string code = {}) {
    return Error(Error::Make{}, std::move(message), status, std::move(code));
}

}  // namespace zv
