// The program's log: every line goes to the log file in the data folder; the terminal gets
// warnings and errors only (all lines with `console_level = Level::debug`, as --verbose does).
// Components put their own bracketed prefix at the start of the text, as in
// "[Dedup] Reusing in-flight request for ..."; the logger adds time and level. Text from
// outside (addresses, symbols, vendor messages) may be logged as it came: the logger escapes
// control characters (so no one can forge a line or drive the terminal) and cuts long lines.
//
//   log::warn("[BroadcastMarket] Channel error: {}", reason);
//   log::Capture seen;                 // in a test: records every line from now on
//   EXPECT_TRUE(seen.contains("[BroadcastMarket] Channel error"));
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zv::log {

enum class Level { debug, info, warn, error };

struct Options {
    std::filesystem::path file;         ///< Log file; empty for stderr only.
    Level min_level = Level::info;      ///< the least level written at all
    Level console_level = Level::warn;  ///< the least level also written to stderr
    bool to_stderr = true;
    std::uintmax_t rotate_bytes = 8u << 20;  ///< a file past this size moves to "<name>.1"
};

/// Longest line written, in bytes of text; longer text is cut and says how much was cut.
inline constexpr std::size_t max_line_bytes = 4096;

/// `text` as one safe log line: control characters (line breaks, escape codes, C1 controls)
/// written as \n, \r, \t or \xNN, and cut to `max_line_bytes` on a character boundary.
[[nodiscard]] std::string sanitize(std::string_view text);

/// Opens the log file (rotating a large old one to "<name>.1"; also while running, whenever
/// the file grows past `rotate_bytes`). Safe to call again.
void init(const Options& options);

/// Writes one line. Thread-safe.
void write(Level level, std::string_view text);

template <class... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::debug, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::info, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::warn, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
    write(Level::error, fmt::format(f, std::forward<Args>(args)...));
}

/// Records the text of every line written while it exists (all levels, prefix-free),
/// for tests that check what the program logged.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    struct Line {
        Level level;
        std::string text;
    };
    [[nodiscard]] std::vector<Line> lines() const;
    /// True when some line contains `needle`.
    [[nodiscard]] bool contains(std::string_view needle) const;
    /// Number of lines that contain `needle`.
    [[nodiscard]] std::size_t count(std::string_view needle) const;
    void clear();
};

}  // namespace zv::log
