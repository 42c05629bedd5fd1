/*
 * Keeps one process-wide logger state behind a mutex and turns each write() into a timestamped,
 * level-tagged, sanitized line. write() first records the raw text for any live Capture, then
 * applies the level filter. It sends the line to stderr when its level reaches console_level and
 * appends it to the file, flushing each line and reopening through open_file once the running byte
 * count passes rotate_bytes. init() may be called again: it replaces the options and reopens the
 * file. All Capture objects share one counter and one list, which is cleared when the first opens
 * and when the last closes.
 */
#include "base/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace zv::log {

namespace {

struct State {
    // Guards every field below; init, write and each Capture method hold it for their whole work.
    std::mutex mutex;
    std::FILE* file = nullptr;
    std::filesystem::path path;
    // Bytes in the open file, read from disk at open and then grown by each written line, so the
    // rotation check needs no stat per write.
    std::uintmax_t file_bytes = 0;
    std::uintmax_t rotate_bytes = 8u << 20;
    Level min_level = Level::info;
    Level console_level = Level::warn;
    bool to_stderr = true;
    // Number of live Capture objects; `captured` grows only while this is above zero.
    int captures = 0;
    std::vector<Capture::Line> captured;
};

State& state() {
    // A function-local static, built on first use; C++ makes that first construction thread-safe.
    static State s;
    return s;
}

std::string_view level_name(Level l) {
    switch (l) {
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warn:
            return "WARN";
        case Level::error:
            return "ERROR";
    }
    // Reached only for a value outside the four enumerators.
    return "INFO";
}

std::string timestamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    gmtime_r(&tv.tv_sec, &tm);
    // std::tm counts years from 1900 and months from 0, hence the +1900 and +1; microseconds over
    // 1000 give the three millisecond digits, e.g. 123456 us gives ".123".
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, tv.tv_usec / 1000);
}

// Opens the log file for appending, owner-only, first moving a file past the size limit
// to "<name>.1" (replacing an older one).
void open_file(State& s) {
    std::error_code ec;
    // A missing file sets `ec`, so a first run skips rotation.
    const auto size = std::filesystem::file_size(s.path, ec);
    if (!ec && size > s.rotate_bytes) {
        auto old = s.path;
        old += ".1";
        std::filesystem::rename(s.path, old, ec);
    }
    const int fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // On success the stream owns the descriptor; on failure the raw descriptor is closed below.
    s.file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (!s.file) {
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "Cannot open log file %s\n", s.path.c_str());
        return;
    }
    ::fchmod(fd, 0600);
    // Read after opening, so lines appended to an existing file count toward rotation.
    s.file_bytes = std::filesystem::file_size(s.path, ec);
    if (ec) s.file_bytes = 0;
}

void close_file(State& s) {
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    // Traced: 0xF0 gives 4, 0xE2 gives 3, 0xC3 gives 2; 0xC0, 0xC1, 0xF5..0xFF and continuation
    // bytes 0x80..0xBF give 1 and pass through alone.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

std::string sanitize(std::string_view text) {
    std::string out;
    // The 16 spare bytes leave room for the escapes that overrun the input length.
    out.reserve(std::min(text.size(), max_line_bytes) + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // 1. A C1 control written in UTF-8 (U+0080..U+009F) is a terminal command too.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80;
        std::string piece;
        // Input bytes this step consumes; the escapes and plain bytes use 1.
        std::size_t used = 1;
        if (c == '\n') {
            piece = "\\n";
        } else if (c == '\r') {
            piece = "\\r";
        } else if (c == '\t') {
            piece = "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // E.g. ESC (0x1B) becomes the four characters "\x1b".
            piece = fmt::format("\\x{:02x}", c);
        } else if (c1) {
            piece = fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            used = 2;
        } else {
            // 2. Whole characters only, so a cut never splits one.
            used = std::min(sequence_length(c), text.size() - i);
            piece = std::string(text.substr(i, used));
        }
        // 3. Cut long text and say how much was left out.
        if (out.size() + piece.size() > max_line_bytes) {
            out += fmt::format(" ... ({} more bytes)", text.size() - i);
            return out;
        }
        out += piece;
        i += used;
    }
    return out;
}

void init(const Options& options) {
    State& s = state();
    // The lock spans the reopen, so no write sees a half-closed file.
    std::lock_guard lock(s.mutex);
    s.min_level = options.min_level;
    s.console_level = options.console_level;
    s.to_stderr = options.to_stderr;
    s.rotate_bytes = options.rotate_bytes;
    close_file(s);
    s.path = options.file;
    // With no path the file stays closed and lines go to stderr only.
    if (options.file.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(options.file.parent_path(), ec);
    open_file(s);
}

void write(Level level, std::string_view text) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Recorded before the level filter and unsanitized, so tests see debug lines that are not
    // written.
    if (s.captures > 0) s.captured.push_back({level, std::string(text)});
    if (level < s.min_level) return;
    const std::string line = fmt::format("{} {:5} {}\n", timestamp(), level_name(level), sanitize(text));
    if (s.to_stderr && level >= s.console_level) std::fwrite(line.data(), 1, line.size(), stderr);
    if (s.file) {
        std::fwrite(line.data(), 1, line.size(), s.file);
        // Flushing each line keeps the file complete if the process ends abruptly.
        std::fflush(s.file);
        s.file_bytes += line.size();
        // A long run rotates too, not only a start.
        if (s.file_bytes > s.rotate_bytes) {
            close_file(s);
            open_file(s);
        }
    }
}

Capture::Capture() {
    std::lock_guard lock(state().mutex);
    // The first Capture drops lines left from an earlier one; nested ones share the list.
    if (state().captures++ == 0) state().captured.clear();
}

Capture::~Capture() {
    std::lock_guard lock(state().mutex);
    if (--state().captures == 0) state().captured.clear();
}

std::vector<Capture::Line> Capture::lines() const {
    std::lock_guard lock(state().mutex);
    // Returns a copy taken under the lock, so later writes do not change it.
    return state().captured;
}

bool Capture::contains(std::string_view needle) const { return count(needle) > 0; }

std::size_t Capture::count(std::string_view needle) const {
    std::lock_guard lock(state().mutex);
    std::size_t n = 0;
    for (const auto& l : state().captured)
        if (l.text.find(needle) != std::string::npos) ++n;
    return n;
}

void Capture::clear() {
    std::lock_guard lock(state().mutex);
    state().captured.clear();
}

}  // namespace zv::log
