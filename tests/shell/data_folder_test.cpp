// The program's data stays its owner's: in both modes (the window's or browser's program with
// its embedded backend, and `zorvane backend` alone), every folder it makes is 0700 and every
// file in them (database, log, keys, local store, mail) 0600.
#include "shell/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto process_timeout = 30s;

// Every folder and file below `root` (and root itself) whose mode lets others in.
std::vector<std::string> open_to_others(const fs::path& root) {
    std::vector<std::string> found;
    auto check = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || S_ISSOCK(st.st_mode)) return;
        const mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 0777) != want) found.push_back(p.string());
    };
    check(root);
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) check(e.path());
    return found;
}

struct Case {
    const char* mode;
    std::vector<std::string> args;  // after the program, before --data-dir
    const char* ready;
    std::vector<const char*> expected;  // files that must be there
};

TEST(DataFolder, EveryFolderAndFileIsTheOwnersAloneInBothModes) {
    const Case cases[] = {
        {"embedded",
         {"--browser", "--no-update-check", "--port", "0"},
         "Zorvane is running at",
         {"zorvane.log", "backend/backend.db", "backend/backend-keys.json"}},
        {"zorvane backend",
         {"backend", "--port", "0"},
         "Backend listening at",
         {"zorvane-backend.log", "backend/backend.db"}},
    };
    for (const auto& c : cases) {
        zv::testing::TempDir dir;
        const fs::path data = dir.path() / "data";  // made by the program
        std::vector<std::string> argv{zv::testing::zorvane_binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"--data-dir", data.string()});
        zv::testing::Process app(argv, zv::testing::child_env({{"DISPLAY", ""},
                                                               {"WAYLAND_DISPLAY", ""},
                                                               {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                                               {"XDG_DATA_HOME", (dir.path() / "share").string()}}));
        ASSERT_TRUE(app.wait_for_output(c.ready, process_timeout)) << c.mode << "\n" << app.err();
        for (const char* f : c.expected) EXPECT_TRUE(fs::exists(data / f)) << c.mode << ": " << f;
        EXPECT_EQ(open_to_others(data), std::vector<std::string>{}) << c.mode;
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(process_timeout), 0) << c.mode << "\n" << app.err();
        EXPECT_EQ(open_to_others(data), std::vector<std::string>{}) << c.mode << " after stopping";
    }
}

}  // namespace
