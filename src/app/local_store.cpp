#include "app/local_store.hpp"

#include "base/log.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::app {

namespace {

namespace fs = std::filesystem;

constexpr mode_t owner_only = 0600;
constexpr std::string_view temp_marker = ".tmp-";
constexpr std::string_view corrupt_marker = ".corrupt-";

std::string errno_text(int error) { return std::generic_category().message(error); }

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
    fs::path out = file;
    out += std::string(suffix);
    return out;
}

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

/// Closes a file descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool ok() const { return fd_ >= 0; }
    /// Closes now and reports the error close() saw (a delayed write error on some file systems).
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// The file's text, nothing when it does not exist, or why it could not be read.
struct FileText {
    bool missing = false;
    std::string text;
    std::string problem;
};

FileText read_file(const fs::path& file) {
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno == ENOENT) return {.missing = true};
        return {.problem = fmt::format("cannot open {}: {}", file.string(), errno_text(errno))};
    }
    FileText out;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return {.problem = fmt::format("cannot read {}: {}", file.string(), errno_text(errno))};
        }
        out.text.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

using Entries = std::map<std::string, std::string, std::less<>>;

// The entries of a store file's text, or why the text is not a JSON object of strings.
struct Parsed {
    Entries entries;
    std::string problem;
};

Parsed parse_entries(std::string_view text) {
    // Values are whatever bytes callers stored; reading must accept every file we could have
    // written, including text that is not valid UTF-8.
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    boost::system::error_code ec;
    const boost::json::value root = boost::json::parse(text, ec, {}, options);
    if (ec) return {.problem = fmt::format("not valid JSON ({})", ec.message())};
    if (!root.is_object()) return {.problem = "not a JSON object"};
    Parsed out;
    for (const auto& [key, value] : root.get_object()) {
        if (!value.is_string())
            return {.problem = fmt::format("the value of \"{}\" is not a string", std::string_view(key))};
        out.entries.insert_or_assign(std::string(key), std::string(value.get_string()));
    }
    return out;
}

// Moves a file we cannot use to the first free "<file>.corrupt-<n>", so the user's data stays
// recoverable by hand while the store starts afresh. Returns where it went, or nothing.
std::optional<fs::path> move_aside(const fs::path& file) {
    for (int n = 1;; ++n) {
        const fs::path aside = with_suffix(file, fmt::format("{}{}", corrupt_marker, n));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(aside, ec))) continue;
        fs::rename(file, aside, ec);
        if (ec) {
            log::warn("[LocalStore] Cannot move {} aside: {}", file.string(), ec.message());
            return std::nullopt;
        }
        return aside;
    }
}

// Deletes "<file>.tmp-<pid>" files whose writer is gone: a writer killed between creating its
// temp file and renaming it leaves one behind. A live writer's file is left alone.
void remove_stale_temp_files(const fs::path& file) {
    const std::string prefix = file.filename().string() + std::string(temp_marker);
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(file), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size());
        pid_t pid = 0;
        const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (error != std::errc() || rest != digits.data() + digits.size() || pid <= 0) continue;
        const bool writer_gone = pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
        if (!writer_gone) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

// Writes all of `data`, resuming after short writes and signals; 0 or the errno that stopped it.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Replaces `file` with `text` so that, after a crash at any moment, the file holds either
// its old content or the new one in full.
Result<void> replace_atomically(const fs::path& file, std::string_view text) {
    const fs::path folder = folder_of(file);
    const fs::path temp = with_suffix(file, fmt::format("{}{}", temp_marker, ::getpid()));
    auto failed = [&](std::string_view step, int error) {
        ::unlink(temp.c_str());
        return fail(fmt::format("Cannot save {}: {}: {}", file.string(), step, errno_text(error)));
    };

    // 1. Make sure the folder exists; the data folder may not have been created yet.
    std::error_code ec;
    fs::create_directories(folder, ec);  // a real problem shows up in the next step

    // 2. Write the whole text to a temp file next to the target, readable by the owner only.
    {
        Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only));
        if (!fd.ok()) return failed("creating the temp file", errno);
        if (::fchmod(fd.get(), owner_only) != 0) return failed("restricting the temp file", errno);
        if (const int error = write_all(fd.get(), text); error != 0) return failed("writing the temp file", error);
        // 3. Flush it to the disk before it takes the real file's name, so the name never
        //    points at data still in flight.
        if (::fsync(fd.get()) != 0) return failed("flushing the temp file", errno);
        if (const int error = fd.close(); error != 0) return failed("closing the temp file", error);
    }

    // 4. Swap it in: rename is atomic within one folder.
    if (::rename(temp.c_str(), file.c_str()) != 0) return failed("renaming the temp file", errno);

    // 5. Flush the folder so the rename itself survives a power cut. File systems that cannot
    //    sync a directory say EINVAL; the rename is then as durable as they make it.
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return fail(fmt::format("Cannot save {}: opening the folder: {}", file.string(), errno_text(errno)));
    if (::fsync(dir.get()) != 0 && errno != EINVAL)
        return fail(fmt::format("Cannot save {}: flushing the folder: {}", file.string(), errno_text(errno)));
    return {};
}

}  // namespace

LocalStore LocalStore::open(std::filesystem::path file) {
    LocalStore store(std::move(file));
    remove_stale_temp_files(store.file_);

    FileText read = read_file(store.file_);
    if (read.missing) return store;
    std::string problem = std::move(read.problem);
    if (problem.empty()) {
        Parsed parsed = parse_entries(read.text);
        if (parsed.problem.empty()) {
            store.entries_ = std::move(parsed.entries);
            return store;
        }
        problem = std::move(parsed.problem);
    }

    if (const auto aside = move_aside(store.file_))
        log::warn("[LocalStore] Local store unreadable, starting empty: {}; the old file is kept as {}", problem,
                  aside->string());
    else
        log::warn("[LocalStore] Local store unreadable, starting empty: {}; the old file could not be kept", problem);
    return store;
}

std::optional<std::string> LocalStore::get(std::string_view key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> LocalStore::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
}

Result<void> LocalStore::set(std::string_view key, std::string_view value) {
    const auto it = entries_.find(key);
    if (it == entries_.end())
        entries_.emplace(std::string(key), std::string(value));
    else
        it->second.assign(value);
    return persist();
}

Result<void> LocalStore::remove(std::string_view key) {
    const auto it = entries_.find(key);
    if (it == entries_.end() && !unsaved_) return {};
    if (it != entries_.end()) entries_.erase(it);
    return persist();
}

Result<void> LocalStore::clear() {
    entries_.clear();
    return persist();
}

Result<void> LocalStore::persist() {
    // The map is sorted, and a Boost.JSON object keeps insertion order, so keys land sorted.
    boost::json::object root;
    root.reserve(entries_.size());
    for (const auto& [key, value] : entries_) root.emplace(key, value);
    std::string text = boost::json::serialize(root);
    text += '\n';

    auto written = replace_atomically(file_, text);
    unsaved_ = !written;
    return written;
}

}  // namespace zv::app
