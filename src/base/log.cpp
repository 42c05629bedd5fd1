#include "base/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace zv::log {

namespace {

constexpr std::uintmax_t rotate_above_bytes = 8u << 20;

struct State {
    std::mutex mutex;
    std::FILE* file = nullptr;
    Level min_level = Level::info;
    bool to_stderr = true;
    int captures = 0;
    std::vector<Capture::Line> captured;
};

State& state() {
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
    return "INFO";
}

std::string timestamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    gmtime_r(&tv.tv_sec, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, tv.tv_usec / 1000);
}

}  // namespace

void init(const Options& options) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.min_level = options.min_level;
    s.to_stderr = options.to_stderr;
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    if (options.file.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(options.file.parent_path(), ec);
    if (std::filesystem::file_size(options.file, ec) > rotate_above_bytes && !ec) {
        auto old = options.file;
        old += ".1";
        std::filesystem::rename(options.file, old, ec);
    }
    s.file = std::fopen(options.file.c_str(), "a");
    if (!s.file) std::fprintf(stderr, "Cannot open log file %s\n", options.file.c_str());
}

void write(Level level, std::string_view text) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.captures > 0) s.captured.push_back({level, std::string(text)});
    if (level < s.min_level) return;
    const std::string line = fmt::format("{} {:5} {}\n", timestamp(), level_name(level), text);
    if (s.to_stderr) std::fwrite(line.data(), 1, line.size(), stderr);
    if (s.file) {
        std::fwrite(line.data(), 1, line.size(), s.file);
        std::fflush(s.file);
    }
}

Capture::Capture() {
    std::lock_guard lock(state().mutex);
    if (state().captures++ == 0) state().captured.clear();
}

Capture::~Capture() {
    std::lock_guard lock(state().mutex);
    if (--state().captures == 0) state().captured.clear();
}

std::vector<Capture::Line> Capture::lines() const {
    std::lock_guard lock(state().mutex);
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
