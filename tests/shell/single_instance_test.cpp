/*
 * Tests the single-instance shell layer: the deep-link filter, the desktop handler lookup over
 * freedesktop directories, and the per-data-folder lock. The first process to claim a folder
 * serves a local Unix socket, and later claims send requests to it. In-process tests claim twice
 * on one temporary directory and check that the second claim is not primary and that its send
 * reaches the first claim's handler, whose returned string comes back as the reply. Raw-socket
 * tests write the one-line wire format directly to check refusals. Process tests launch the real
 * binary with display variables cleared and check its stdout, stderr and exit code.
 */
#include "shell/single_instance.hpp"

#include "app/shell_bridge.hpp"
#include "net/event_loop.hpp"
#include "shell/deep_link.hpp"
#include "shell/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>
#include <mutex>

using namespace zv;
using namespace zv::shell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Bounds every wait on a child process's output or exit, so a hung program fails the test instead
// of stalling it.
constexpr auto process_timeout = 30s;
// A sign-in callback with a query; several tests send it and check it arrives unchanged, and one
// checks that its code value never reaches the log.
const std::string sign_in_callback = "zorvane://login-callback?code=4f1c2a9e&state=b7d3";

TEST(DeepLink, AcceptsOnlyBoundedZorvaneAddresses) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // The length cases bracket the limit: the prefix is 10 characters, so 10 +
    // (max_deep_link_length - 10) lands exactly on the limit and is accepted, while one more
    // character is refused. The string built with an explicit length of 13 keeps its embedded NUL;
    // a plain literal would stop at 11 characters and pass. The upper-case case shows the scheme
    // is matched without regard to case.
    const Case cases[] = {
        {sign_in_callback, true},
        {"zorvane://login-callback", true},
        {"ZORVANE://login-callback?code=1", true},
        {"zorvane://", false},
        {"zorvane:login-callback", false},
        {"zorvane:/x", false},
        {"https://example.com", false},
        {"xzorvane://x", false},
        {"zorvane://a b", false},
        {"zorvane://a\nb", false},
        {std::string("zorvane://a\0b", 13), false},
        {"zorvane://" + std::string(max_deep_link_length - 10, 'a'), true},
        {"zorvane://" + std::string(max_deep_link_length - 9, 'a'), false},
        {"", false},
    };
    // The failure message shows at most 60 characters, which keeps the long boundary cases
    // readable.
    for (const auto& c : cases) EXPECT_EQ(is_deep_link(c.text), c.accepted) << c.text.substr(0, 60);
}

// Whether the desktop would hand zorvane:// to some program, as the freedesktop files say it:
// the user's or the system's choices, the cache update-desktop-database writes, or an entry
// that declares the scheme (what `make install` puts in place before the cache is made).
TEST(DeepLink, TheDesktopHandlerIsFoundWhereverTheDesktopWouldLook) {
    struct Case {
        const char* what;
        const char* file;  // below the temporary root
        const char* text;
        bool registered;
    };
    // Two kinds of content count as registered: a handler named in the choice list or the cache,
    // and an entry whose MimeType line names the scheme. An empty choice does not count, and
    // neither does a scheme whose name merely starts with the same letters.
    const Case cases[] = {
        {"nothing installed", "data/applications/other.desktop", "[Desktop Entry]\nMimeType=text/plain;\n", false},
        {"the user's choice", "config/mimeapps.list",
         "[Default Applications]\nx-scheme-handler/zorvane=com.zorvane.app.desktop\n", true},
        {"an empty choice", "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/zorvane=\n", false},
        {"the desktop database's cache", "share/applications/mimeinfo.cache",
         "[MIME Cache]\nx-scheme-handler/zorvane=com.zorvane.app.desktop;\n", true},
        {"our installed entry", "share/applications/com.zorvane.app.desktop",
         "[Desktop Entry]\nExec=zorvane %u\nMimeType=x-scheme-handler/zorvane;\n", true},
        {"another scheme only", "share/applications/x.desktop", "MimeType=x-scheme-handler/zorvanex;\n", false},
    };
    for (const auto& c : cases) {
        // A fresh root for each case keeps files from earlier cases from answering for later ones.
        zv::testing::TempDir root;
        const auto file = root.path() / c.file;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << c.text;
        // The cache and entry cases sit in the second data folder, so the lookup must go past the
        // first folder to find them.
        const DesktopDirs dirs{.config = {root.path() / "config"},
                               .data = {root.path() / "data", root.path() / "share"}};
        EXPECT_EQ(deep_link_handler_registered(dirs), c.registered) << c.what;
    }
}

// Requests as the running instance's handler sees them, from its listening thread.
struct Received {
    // Guards requests, since add runs on the instance's listening thread while all is called from
    // the test thread.
    std::mutex mutex;
    std::vector<InstanceRequest> requests;
    void add(const InstanceRequest& r) {
        std::lock_guard lock(mutex);
        requests.push_back(r);
    }
    // Returns a copy taken under the lock, so the caller can inspect it without holding the mutex.
    std::vector<InstanceRequest> all() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

TEST(SingleInstance, TheFirstClaimRunsAndLaterOnesHandTheirLinksToIt) {
    zv::testing::TempDir dir;
    // The first claim on a data folder takes the lock and becomes primary.
    auto first = SingleInstance::claim(dir.path());
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_TRUE((*first)->primary());
    Received received;
    // serve installs the handler and starts listening; the string the handler returns is what the
    // sending launch receives as its reply.
    ASSERT_TRUE((*first)->serve([&](const InstanceRequest& r) {
        received.add(r);
        return std::string("http://127.0.0.1:4242/");
    }));

    // A second claim on the same folder finds the lock held, so it is not primary and can only
    // send to the first.
    auto second = SingleInstance::claim(dir.path());
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE((*second)->primary());
    auto reply = (*second)->send({.deep_link = sign_in_callback});
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(*reply, "http://127.0.0.1:4242/");
    // A request without a link still reaches the handler, as the count of two below confirms.
    EXPECT_TRUE((*second)->send({}).has_value());

    const auto all = received.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].deep_link, sign_in_callback);
    EXPECT_FALSE(all[1].deep_link.has_value());
}

TEST(SingleInstance, TheSocketIsTheOwnersOnly) {
    zv::testing::TempDir dir;
    auto first = SingleInstance::claim(dir.path());
    ASSERT_TRUE((*first)->serve([](const InstanceRequest&) { return std::string(); }));
    // Zero-initialised, so a failed stat leaves no stale mode bits to compare.
    struct stat st {};
    ASSERT_EQ(::stat((*first)->socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Masking with 0777 keeps only the permission bits; 0600 means read and write for the owner
    // and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SingleInstance, DataFoldersHaveInstancesOfTheirOwn) {
    // Two separate folders, each claimed once, must both come out primary.
    zv::testing::TempDir a, b;
    auto first = SingleInstance::claim(a.path());
    auto other = SingleInstance::claim(b.path());
    ASSERT_TRUE(first && other);
    EXPECT_TRUE((*first)->primary());
    EXPECT_TRUE((*other)->primary());
}

TEST(SingleInstance, TheLockPassesOnWhenTheRunningInstanceEnds) {
    zv::testing::TempDir dir;
    fs::path old_socket;
    {
        // The inner scope ends the first instance; its destruction must remove the socket file and
        // release the lock.
        auto first = SingleInstance::claim(dir.path());
        ASSERT_TRUE((*first)->serve([](const InstanceRequest&) { return std::string(); }));
        old_socket = (*first)->socket_path();
    }
    // old_socket keeps the path after the owner is gone, so this checks that the file itself was
    // removed.
    EXPECT_FALSE(fs::exists(old_socket));
    auto next = SingleInstance::claim(dir.path());
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE((*next)->primary());
}

TEST(SingleInstance, RefusesWhatIsNotADeepLinkOnTheWire) {
    zv::testing::TempDir dir;
    auto first = SingleInstance::claim(dir.path());
    Received received;
    ASSERT_TRUE((*first)->serve([&](const InstanceRequest& r) {
        received.add(r);
        return std::string();
    }));
    // Speak to the socket directly, as another program of this user might.
    auto talk = [&](const std::string& line) {
        // Each call opens a fresh connection, sends one line and reads until the server closes, so
        // the reply holds the whole answer.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so the path copied below without its terminator still ends in a NUL.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const auto path = (*first)->socket_path().string();
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
        std::string reply;
        char buffer[256];
        // recv returns 0 when the peer closes and a negative value on error; either ends the loop.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return reply;
    };
    // Each reply is one line: "ok" for an accepted link, otherwise "refused" plus a reason. A link
    // that fails the address check gets the address reason, and any other verb gets the
    // unknown-request reason.
    EXPECT_EQ(talk("open https://example.com/x\n"), "refused not a zorvane:// address\n");
    EXPECT_EQ(talk("open zorvane://a b\n"), "refused not a zorvane:// address\n");
    EXPECT_EQ(talk("run rm -rf /\n"), "refused unknown request\n");
    // A line three times the link limit gets no reply at all, only a closed connection.
    EXPECT_EQ(talk("open zorvane://" + std::string(3 * max_deep_link_length, 'a') + "\n"), "");
    EXPECT_EQ(talk("open zorvane://ok\n"), "ok\n");
    // Only the one valid link reaches the handler; refused and overlong lines never do.
    const auto all = received.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].deep_link, "zorvane://ok");
}

TEST(SingleInstance, ALaterLaunchRefusesToSendWhatIsNotADeepLink) {
    zv::testing::TempDir dir;
    auto first = SingleInstance::claim(dir.path());
    ASSERT_TRUE((*first)->serve([](const InstanceRequest&) { return std::string(); }));
    auto second = SingleInstance::claim(dir.path());
    // send returns an error for a non-link even while a primary is serving.
    EXPECT_FALSE((*second)->send({.deep_link = "https://example.com"}).has_value());
}

// The real program as a later launch: it hands the link to this process and exits 0.
TEST(DeepLinkLaunch, ASecondLaunchDeliversItsLinkToTheRunningInstanceAndExits) {
    zv::testing::TempDir dir;
    net::EventLoop loop;
    app::ShellBridge bridge({});
    std::vector<std::string> delivered;
    // delivered is only changed through the task posted to the loop below.
    auto sub = bridge.on_deep_link([&](const std::string& url) { delivered.push_back(url); });

    auto first = SingleInstance::claim(dir.path());
    ASSERT_TRUE((*first)->primary());
    ASSERT_TRUE((*first)->serve([&](const InstanceRequest& r) {
        // The handler runs on the listening thread, so delivery is posted to the event loop. The
        // link is copied into the task because the request does not outlive the handler call.
        if (r.deep_link) loop.post([&bridge, link = *r.deep_link] { bridge.deliver_deep_link(link); });
        return std::string();
    }));

    // The real binary, run without a display on the same data folder, is a later launch, so it
    // must hand over its link and exit.
    zv::testing::Process second({zv::testing::zorvane_binary(), "--data-dir", dir.path().string(), sign_in_callback},
                                zv::testing::child_env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}));
    EXPECT_EQ(second.wait_exit(process_timeout), 0) << second.err();
    EXPECT_NE(second.out().find("Zorvane is already running; the link was handed to it."), std::string::npos)
        << second.out();
    // The posted delivery runs only while the loop runs, so the loop is driven here until the link
    // arrives or the timeout passes.
    ASSERT_TRUE(loop.run_until([&] { return !delivered.empty(); }, process_timeout));
    EXPECT_EQ(delivered, (std::vector<std::string>{sign_in_callback}));
    EXPECT_EQ(bridge.last_deep_link(), sign_in_callback);
}

// Two real programs: the running one (browser mode, no display) logs the delivered link.
TEST(DeepLinkLaunch, TheRunningProgramReceivesTheLinkOfASecondLaunch) {
    zv::testing::TempDir dir;
    // The children get no display and no runtime folder, and their XDG config and data homes point
    // into the temporary directory.
    const auto env = zv::testing::child_env({{"DISPLAY", ""},
                                             {"WAYLAND_DISPLAY", ""},
                                             {"XDG_RUNTIME_DIR", ""},
                                             {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                             {"XDG_DATA_HOME", (dir.path() / "share").string()}});
    const auto data = (dir.path() / "data").string();
    zv::testing::Process first(
        {zv::testing::zorvane_binary(), "--browser", "--no-update-check", "--verbose", "--data-dir", data}, env);
    // The address line on stdout shows the first launch is serving before the second one starts.
    ASSERT_TRUE(first.wait_for_output("Zorvane is running at http://127.0.0.1:", process_timeout)) << first.err();

    zv::testing::Process second({zv::testing::zorvane_binary(), "--data-dir", data, sign_in_callback}, env);
    EXPECT_EQ(second.wait_exit(process_timeout), 0) << second.err();
    // The running program logs the link's scheme and path but replaces the query with a note; the
    // last argument makes the search look at stderr.
    EXPECT_TRUE(first.wait_for_output("[Shell] deep-link://new-url zorvane://login-callback (query not logged)",
                                      process_timeout, /*from_stderr=*/true))
        << first.err();
    EXPECT_EQ(first.err().find("4f1c2a9e"), std::string::npos);  // The one-time code stays out of the log.

    // A plain second launch learns where the running one is.
    zv::testing::Process third({zv::testing::zorvane_binary(), "--browser", "--data-dir", data}, env);
    // A third launch without a link still finds the running instance, prints its address and exits
    // 0.
    EXPECT_EQ(third.wait_exit(process_timeout), 0) << third.err();
    const auto address = first.out().substr(first.out().find("http://"));
    EXPECT_EQ(third.out(), "Zorvane is already running at " + address);

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(process_timeout), 0) << first.err();
}

TEST(StartUp, WithoutADisplayTheProgramSaysSoAndServesABrowser) {
    zv::testing::TempDir dir;
    // Both display variables are empty, which the program treats as having no display.
    zv::testing::Process app({zv::testing::zorvane_binary(), "--no-update-check", "--data-dir", dir.path().string()},
                             zv::testing::child_env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}));
    ASSERT_TRUE(app.wait_for_output("Zorvane is running at http://127.0.0.1:", process_timeout)) << app.err();
    EXPECT_NE(app.err().find("zorvane: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset), so the "
                             "interface is served to a browser instead, as --browser does."),
              std::string::npos)
        << app.err();
    // The terminal keeps to warnings and errors; the start-up's INFO lines are in the log file.
    EXPECT_EQ(app.err().find(" INFO "), std::string::npos) << app.err();
    // SIGTERM must end the browser-mode program with exit code 0.
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(process_timeout), 0);
}

TEST(StartUp, AWindowThatCannotOpenEndsWithOneFixedLine) {
    zv::testing::TempDir dir;
    // A display name that no X server answers to.
    zv::testing::Process app({zv::testing::zorvane_binary(), "--no-update-check", "--data-dir", dir.path().string()},
                             zv::testing::child_env({{"DISPLAY", ":65000"}, {"WAYLAND_DISPLAY", ""}}));
    // Exit code 1, one fixed stderr line and nothing on stdout; the detail goes only to the log
    // file.
    EXPECT_EQ(app.wait_exit(process_timeout), 1);
    EXPECT_EQ(app.err(), "Failed to run the application.\n");
    EXPECT_EQ(app.out(), "");
    // The reason is in the log file for whoever looks.
    std::ifstream log(dir.path() / "zorvane.log");
    // The log file lives in the folder given by --data-dir.
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Shell] Cannot open the display"), std::string::npos) << text;
}

}  // namespace
