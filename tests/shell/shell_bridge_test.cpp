/*
 * Tests the shell bridge on its own and through the UI server. On its own, the tests cover which
 * addresses in_shell_open_scope admits, how open_external hands admitted ones to the launcher and
 * reports refusals or the launcher's failure, and how focus changes and deep links reach
 * subscribers and the log. Through the UI server, they cover the mark on documents and the answers
 * of POST /_shell/open. The ShellUi fixture runs the server on an event loop in its own thread. It
 * reads the launcher's record back by posting to that loop, and stops the server on the loop
 * before stopping the loop.
 */
#include "app/shell_bridge.hpp"

#include "app/context.hpp"
#include "app/local_store.hpp"
#include "app/ui/not_found_page.hpp"
#include "app/ui/router.hpp"
#include "app/settings.hpp"
#include "app/ui/ui_server.hpp"
#include "app/ui/window_state.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "net/event_loop.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

using namespace zv;
using namespace zv::app;

namespace {

TEST(ShellOpenScope, AcceptsAndRefusesByTheScope) {
    struct Case {
        std::string_view url;
        bool in_scope;
    };
    const Case cases[] = {
        {"mailto:a@b.c", true},
        {"tel:123", true},
        {"https://example.com/x", true},
        {"http://example.com", true},
        {"https://ab", true},
        {"mailto:support@zorvane.example?subject=Hi", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"ftp://host/x", false},
        {"mailto:", false},
        {"tel:", false},
        {"tel:1", false},  // a name and then at least one more character
        {"https://a", false},
        {"https:///etc/passwd", false},
        {"https://-evil.example", false},
        {"HTTPS://example.com", false},  // the scope is case-sensitive
        {" https://example.com", false},
        {"data:text/html,<b>x</b>", false},
        {"https://a\nb", false},  // "." stops at a line break
        {"", false},
        {"zorvane://login-callback?code=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(in_shell_open_scope(c.url), c.in_scope) << c.url;
}

// Refused addresses never reach the launcher: only the two in-scope ones are recorded, in call
// order, while the refusal comes back with its own message.
TEST(ShellBridge, OpensOnlyAddressesInScopeWithTheLauncher) {
    std::vector<std::string> launched;
    ShellBridge bridge({.in_shell = true, .launcher = [&](const std::string& url) -> Result<void> {
                            launched.push_back(url);
                            return {};
                        }});
    EXPECT_TRUE(bridge.in_shell());
    EXPECT_TRUE(bridge.open_external("https://example.com/x").has_value());
    EXPECT_TRUE(bridge.open_external("mailto:a@b.c").has_value());
    auto refused = bridge.open_external("javascript:alert(1)");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "The address is outside the shell-open scope");
    EXPECT_FALSE(bridge.open_external("file:///etc/passwd").has_value());
    EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com/x", "mailto:a@b.c"}));
}

// The launcher's error comes back unchanged as open_external's error.
TEST(ShellBridge, PassesOnTheLaunchersFailure) {
    ShellBridge bridge({.in_shell = true, .launcher = [](const std::string&) -> Result<void> {
                            return fail("No program for this address");
                        }});
    auto opened = bridge.open_external("https://example.com/x");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, "No program for this address");
}

// With default options the bridge is not in the shell, and even an in-scope address is refused,
// with a message different from the out-of-scope one.
TEST(ShellBridge, OutsideTheWindowNothingOpens) {
    ShellBridge bridge({});
    EXPECT_FALSE(bridge.in_shell());
    auto opened = bridge.open_external("https://example.com/x");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, "Not running in the desktop window");
}

// Only changes are delivered, so the second true is dropped. `second` sees true then false before
// b is destroyed at the block's end. `first` also sees the later true but not the final false sent
// after a.reset(). The log counts two focus and two blur lines, one per change, including the last
// one with no subscriber, and window_focused reports that last value.
TEST(ShellBridge, FocusAndBlurReachSubscribersUntilTheyUnsubscribe) {
    log::Capture seen;
    ShellBridge bridge({.in_shell = true});
    std::vector<bool> first, second;
    auto a = bridge.on_window_focus([&](bool f) { first.push_back(f); });
    {
        auto b = bridge.on_window_focus([&](bool f) { second.push_back(f); });
        bridge.window_focus_changed(true);
        bridge.window_focus_changed(true);  // repeated: not a change
        bridge.window_focus_changed(false);
    }
    bridge.window_focus_changed(true);
    a.reset();
    bridge.window_focus_changed(false);
    EXPECT_EQ(first, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(second, (std::vector<bool>{true, false}));
    EXPECT_EQ(bridge.window_focused(), false);
    EXPECT_EQ(seen.count("[Shell] window focus"), 2u);
    EXPECT_EQ(seen.count("[Shell] window blur"), 2u);
}

TEST(ShellBridge, ASubscriberMayUnsubscribeWhileNotified) {
    ShellBridge bridge({.in_shell = true});
    int calls = 0;
    // Declared before the callback so the callback can capture it by reference and reset its own
    // subscription.
    ShellBridge::Subscription sub;
    sub = bridge.on_window_focus([&](bool) {
        ++calls;
        sub.reset();
    });
    // The callback resets its own subscription, so the second change must reach nobody and calls
    // stays at 1.
    bridge.window_focus_changed(true);
    bridge.window_focus_changed(false);
    EXPECT_EQ(calls, 1);
}

TEST(ShellBridge, SubscriptionsOutliveTheBridgeHarmlessly) {
    ShellBridge::Subscription sub;
    {
        ShellBridge bridge({});
        sub = bridge.on_deep_link([](const std::string&) {});
    }
    // The subscription is reset after its bridge is destroyed; the test passes if this neither
    // crashes nor throws.
    sub.reset();  // The bridge is gone; nothing to remove.
    SUCCEED();
}

// The full link, query included, reaches the subscriber and last_deep_link. The log line keeps
// only the scheme and path with a note, and the secret value must appear nowhere in the captured
// log.
TEST(ShellBridge, DeepLinksReachSubscribersAndAreKeptWithoutLoggingTheirQuery) {
    log::Capture seen;
    ShellBridge bridge({.in_shell = true});
    EXPECT_FALSE(bridge.last_deep_link().has_value());
    std::vector<std::string> got;
    auto sub = bridge.on_deep_link([&](const std::string& url) { got.push_back(url); });
    bridge.deliver_deep_link("zorvane://login-callback?code=s3cr3t&state=x");
    EXPECT_EQ(got, (std::vector<std::string>{"zorvane://login-callback?code=s3cr3t&state=x"}));
    EXPECT_EQ(bridge.last_deep_link(), "zorvane://login-callback?code=s3cr3t&state=x");
    EXPECT_TRUE(seen.contains("[Shell] deep-link://new-url zorvane://login-callback (query not logged)"));
    EXPECT_FALSE(seen.contains("s3cr3t"));
}

// A query after '?' and a fragment after '#' are both cut and noted the same way; a link with
// neither passes unchanged.
TEST(ShellBridge, RedactsQueriesAndFragments) {
    EXPECT_EQ(redact_deep_link("zorvane://login-callback?code=1"), "zorvane://login-callback (query not logged)");
    EXPECT_EQ(redact_deep_link("zorvane://login-callback#access_token=1"),
              "zorvane://login-callback (query not logged)");
    EXPECT_EQ(redact_deep_link("zorvane://open"), "zorvane://open");
}

// The UI server's side: the desktop-shell mark on documents and POST /_shell/open.
class ShellUi : public ::testing::Test {
protected:
    // The bridge is made and kept in bridge_ before set_shell is given it, and the server's port
    // is read before the loop thread starts; a browser-mode bridge gets no launcher at all.
    void start(bool in_shell) {
        bridge_ = std::make_unique<ShellBridge>(ShellBridge::Options{
            .in_shell = in_shell,
            .launcher = in_shell ? ShellBridge::Launcher([this](const std::string& url) -> Result<void> {
                launched_.push_back(url);
                return {};
            })
                                 : nullptr});
        router_.set_not_found(make_not_found_page);
        ui_ = std::make_unique<UiServer>(loop_, ctx_, router_, UiServerOptions{});
        ui_->set_shell(*bridge_);
        port_ = *ui_->start();
        thread_ = std::thread([this] { loop_.run(); });
    }
    // Tests that never call start have no thread to stop. Otherwise ui_->stop runs on the loop's
    // own thread, and the test waits for it before stopping the loop and joining.
    void TearDown() override {
        if (!thread_.joinable()) return;
        std::promise<void> stopped;
        loop_.post([&] {
            ui_->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        loop_.stop();
        thread_.join();
    }
    // Acts as our own page with the server's request token, and form-encodes the address so
    // characters such as ':' and '/' arrive intact.
    zv::testing::SimpleResponse open(const std::string& url) {
        zv::testing::HttpClient client(port_);
        client.act_as_page(ui_->request_token());
        return client.request("POST", "/_shell/open", {{"Content-Type", "application/x-www-form-urlencoded"}},
                              "url=" + net::url_encode(url));
    }
    // launched_ is changed only on the loop thread, so it is copied there and handed back through
    // a promise rather than read from the test thread.
    std::vector<std::string> launched() {
        std::promise<std::vector<std::string>> p;
        loop_.post([&] { p.set_value(launched_); });
        return p.get_future().get();
    }

    // Members are built in declaration order: dir_ comes before store_, which opens a file inside
    // it, and every member that ctx_ refers to comes before ctx_.
    net::EventLoop loop_;
    base::SystemRandom random_;
    zv::testing::TempDir dir_;
    LocalStore store_ = LocalStore::open(dir_.path() / "local.json");
    Windows windows_;
    Settings settings_;
    AppContext ctx_{
        .clock = loop_.clock(), .random = random_, .local_store = store_, .windows = windows_, .settings = settings_};
    Router router_;
    std::unique_ptr<ShellBridge> bridge_;
    std::unique_ptr<UiServer> ui_;
    std::vector<std::string> launched_;  // touched on the loop only
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A path with no route still gets a document, from the not-found page, and in the window that
// document must carry data-shell="1".
TEST_F(ShellUi, DocumentsCarryTheDesktopShellMarkInTheWindow) {
    start(true);
    zv::testing::HttpClient client(port_);
    const auto page = client.get("/anything");
    EXPECT_NE(page.body.find("data-shell=\"1\""), std::string::npos) << page.body;
}

TEST_F(ShellUi, DocumentsCarryNoMarkInABrowser) {
    start(false);
    zv::testing::HttpClient client(port_);
    const auto page = client.get("/anything");
    // Finding the root element shows that a real document came back, so the missing mark is not
    // just a failed request.
    EXPECT_NE(page.body.find("id=\"root\""), std::string::npos);
    EXPECT_EQ(page.body.find("data-shell"), std::string::npos);
}

// In-scope addresses get 204, and a refused one gets 400 with the bridge's message as the body. An
// empty body gets 400, GET gets 405, and the launcher records only the two in-scope addresses.
TEST_F(ShellUi, OpenAnswersNoContentInScopeAndTheReasonOutside) {
    start(true);
    EXPECT_EQ(open("https://example.com/x").status, 204);
    EXPECT_EQ(open("tel:123").status, 204);
    const auto refused = open("javascript:alert(1)");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "The address is outside the shell-open scope");
    EXPECT_EQ(open("file:///etc/passwd").status, 400);
    zv::testing::HttpClient client(port_);
    client.act_as_page(ui_->request_token());
    EXPECT_EQ(client.request("POST", "/_shell/open", {}, "").status, 400);
    EXPECT_EQ(client.request("GET", "/_shell/open").status, 405);
    EXPECT_EQ(launched(), (std::vector<std::string>{"https://example.com/x", "tel:123"}));
}

// Outside the window even an in-scope address gets 400, with the not-in-window message as the
// body.
TEST_F(ShellUi, OpenIsRefusedInABrowser) {
    start(false);
    const auto refused = open("https://example.com/x");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "Not running in the desktop window");
}

}  // namespace
