// The program's small persistent key-value store: text keys to text values (often JSON
// text), kept in one JSON object file in the data folder. Pages and services keep the
// settings and caches here that must survive a restart.
//
//   auto store = app::LocalStore::open(paths.local_store_file());
//   Result<void> saved = store.set("watchlist", R"(["TSLA","AAPL"])");  // caller logs a failure
//   std::optional<std::string> watchlist = store.get("watchlist");
//
// Every change is written through at once and atomically: a crash or power cut leaves either
// the old file or the new one, never a mix. The file is readable by its owner only (0600),
// since it may hold session data. Its keys are written in sorted order, so the file is the
// same for the same contents and diffs stay small. Values are stored byte for byte: text that
// is not valid UTF-8 still reads back unchanged, though the file is then not strict JSON.
//
// All calls come from the event-loop thread; the store takes no lock.
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::app {

class LocalStore {
public:
    /// Loads `file`. A missing file is an empty store. An unreadable or corrupt file (not a JSON
    /// object of strings) is logged, moved aside to "<file>.corrupt-<n>" so nothing is lost, and
    /// the store starts empty. Temp files that crashed writers left behind are removed.
    [[nodiscard]] static LocalStore open(std::filesystem::path file);

    LocalStore(LocalStore&&) noexcept = default;
    LocalStore& operator=(LocalStore&&) noexcept = default;
    LocalStore(const LocalStore&) = delete;  // two copies would overwrite each other's file
    LocalStore& operator=(const LocalStore&) = delete;

    /// The value stored under `key`, or nothing.
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
    /// Every key, in sorted order.
    [[nodiscard]] std::vector<std::string> keys() const;
    /// Number of stored keys.
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    /// The file the store writes.
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

    /// Stores `value` under `key` and writes the file. When the write fails the new value is
    /// kept in memory all the same (the next successful write saves it) and the error returned.
    [[nodiscard]] Result<void> set(std::string_view key, std::string_view value);
    /// Deletes `key` and writes the file; removing an absent key writes nothing unless an
    /// earlier write failed.
    [[nodiscard]] Result<void> remove(std::string_view key);
    /// Deletes every key and writes the (empty) file.
    [[nodiscard]] Result<void> clear();

private:
    explicit LocalStore(std::filesystem::path file) : file_(std::move(file)) {}
    [[nodiscard]] Result<void> persist();

    std::filesystem::path file_;
    std::map<std::string, std::string, std::less<>> entries_;
    bool unsaved_ = false;  ///< The last write failed, so the file lags behind entries_.
};

}  // namespace zv::app
