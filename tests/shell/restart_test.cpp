// The restart command of a running program: only our own page can ask for it, and the new
// run starts with exactly what the old one had open (no listener or connection left over).
#include "shell/process.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto process_timeout = 30s;
constexpr std::string_view running = "Zorvane is running at http://127.0.0.1:";

std::size_t count_of(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The port in the last "running at" line.
std::uint16_t last_port(const std::string& out) {
    const auto at = out.rfind(running);
    return static_cast<std::uint16_t>(std::stoi(out.substr(at + running.size())));
}

struct OpenThings {
    std::size_t descriptors = 0;
    std::size_t listening = 0;
};

// What a process has open: its descriptors, and how many of them are listening TCP sockets.
OpenThings open_things(pid_t pid) {
    OpenThings t;
    std::set<std::string> socket_inodes;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        ++t.descriptors;
        const auto target = fs::read_symlink(entry.path(), ec).string();
        if (target.starts_with("socket:[")) socket_inodes.insert(target.substr(8, target.size() - 9));
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && socket_inodes.contains(inode)) ++t.listening;
        }
    }
    return t;
}

// Waits until the count of open descriptors stays put for half a second (start-up settled).
OpenThings settled(pid_t pid) {
    auto last = open_things(pid);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(500ms);
        const auto now = open_things(pid);
        if (now.descriptors == last.descriptors && now.listening == last.listening) return now;
        last = now;
    }
    return last;
}

}  // namespace

TEST(Restart, OnlyOurPageRestartsTheProgramAndTheOldRunLeavesNothingOpen) {
    zv::testing::TempDir dir;
    const auto env = zv::testing::child_env({{"DISPLAY", ""},
                                             {"WAYLAND_DISPLAY", ""},
                                             {"XDG_RUNTIME_DIR", ""},
                                             {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                             {"XDG_DATA_HOME", (dir.path() / "share").string()}});
    const auto data = (dir.path() / "data").string();
    zv::testing::Process app({zv::testing::zorvane_binary(), "--browser", "--no-update-check", "--data-dir", data},
                             env);
    ASSERT_TRUE(app.wait_for_output(std::string(running), process_timeout)) << app.err();
    const auto first_port = last_port(app.out());
    const auto before = settled(app.pid());
    EXPECT_GE(before.listening, 3u);  // the interface, the backend and the demo market at least

    std::string token;
    {
        zv::testing::HttpClient c(first_port);
        std::smatch m;
        const auto page = c.get("/auth").body;
        ASSERT_TRUE(std::regex_search(page, m, std::regex("data-token=\"([^\"]+)\""))) << page;
        token = m[1].str();
    }
    // A page of another site (a form that posts as text/plain) cannot restart it.
    {
        zv::testing::HttpClient evil(first_port);
        const auto r = evil.request("POST", "/_command/restart",
                                    {{"Origin", "http://evil.example"}, {"Content-Type", "text/plain"}}, "x=1");
        EXPECT_EQ(r.status, 403);
    }
    // Our own page can.
    {
        zv::testing::HttpClient page(first_port);
        page.act_as_page(token);
        EXPECT_EQ(page.request("POST", "/_command/restart", {}, "").status, 204);
    }
    for (int i = 0; i < 300 && count_of(app.out(), running) < 2; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(count_of(app.out(), running), 2u) << app.out() << app.err();
    const auto after = settled(app.pid());  // the same process, started again in place

    EXPECT_EQ(after.listening, before.listening);
    // Give or take a connection in flight; the old run's listeners, connections, database
    // and log files would add a dozen.
    EXPECT_LE(after.descriptors, before.descriptors + 2);
    // The old interface port is closed: nothing of the first run answers any more.
    if (last_port(app.out()) != first_port) {
        EXPECT_THROW(zv::testing::HttpClient{first_port}, std::runtime_error);
    }

    zv::testing::HttpClient c(last_port(app.out()));
    EXPECT_EQ(c.get("/robots.txt").status, 200);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(process_timeout), 0) << app.err();
}
