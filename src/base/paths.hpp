// Where the program keeps its files. Settings live in the XDG config folder, data (the
// local store, the log, the embedded backend's database) in the XDG data folder; a
// --data-dir puts both into that one folder.
//
//   auto paths = base::resolve_paths({.data_dir = cli.data_dir, .config_file = cli.config});
//   log::init({.file = paths.log_file()});
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace zv::base {

struct PathOverrides {
    std::optional<std::filesystem::path> data_dir;     ///< --data-dir
    std::optional<std::filesystem::path> config_file;  ///< --config
};

struct Paths {
    std::filesystem::path data_dir;
    std::filesystem::path config_file;

    [[nodiscard]] std::filesystem::path log_file() const { return data_dir / "zorvane.log"; }
    [[nodiscard]] std::filesystem::path local_store_file() const { return data_dir / "local-storage.json"; }
};

/// Creates `dir` (and its missing parents) and makes it readable by its owner only (0700):
/// every folder of ours that holds data. False (with errno's reason in `error`) on failure.
[[nodiscard]] bool make_private_dir(const std::filesystem::path& dir, std::error_code& error);

/// Applies the overrides, else $XDG_DATA_HOME/zorvane (default ~/.local/share/zorvane) and
/// $XDG_CONFIG_HOME/zorvane/settings.json (default ~/.config/zorvane/settings.json).
[[nodiscard]] Paths resolve_paths(const PathOverrides& overrides);

}  // namespace zv::base
