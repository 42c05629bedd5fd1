// The real program's window under an X server of the test's own (Xvfb), read back from the
// X server: size, position, size hints, title, class and icon; then a screenshot of the
// page the core rendered into it, a deep link from a second launch, and closing it.
#include "shell/window.hpp"

#include "shell/process.hpp"
#include "shell/window_icon.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int screen_width = 1920;
constexpr int screen_height = 1080;
constexpr auto start_timeout = 60s;
constexpr auto paint_timeout = 30s;

struct Rgb {
    int r, g, b;
};
/// The page background, hsl(215 25% 8%).
constexpr Rgb page_background{15, 20, 26};

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path dir(std::string(rest.substr(0, colon)));
        std::error_code ec;
        if (!dir.empty() && fs::exists(dir / program, ec)) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// An X server for this test alone: Xvfb picks a free display number and tells it on fd 3.
class Xvfb {
public:
    Xvfb() {
        int fd = -1;
        process_ = std::make_unique<zv::testing::Process>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                     std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24",
                                     "-nolisten", "tcp"},
            zv::testing::child_env({}), &fd);
        std::string number;
        pollfd p{fd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[32];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start: " + process_->err());
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~Xvfb() {
        process_->signal(SIGTERM);
        process_->wait_exit(10s);
    }
    [[nodiscard]] const std::string& display() const { return display_; }

private:
    std::unique_ptr<zv::testing::Process> process_;
    std::string display_;
};

std::string window_name(Display* d, Window w) {
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return name;
}

Window find_window(Display* d, const std::string& title) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            window_name(d, children[i]) == title)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

struct Capture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    [[nodiscard]] Rgb at(int x, int y) const {
        const auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Capture capture_root(Display* d) {
    Capture c{screen_width, screen_height, {}};
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, screen_width, screen_height, AllPlanes, ZPixmap);
    if (!image) return c;
    c.rgb.resize(static_cast<std::size_t>(c.width) * c.height * 3);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const unsigned long px = XGetPixel(image, x, y);
            auto* out = &c.rgb[(static_cast<std::size_t>(y) * c.width + x) * 3];
            out[0] = static_cast<std::uint8_t>((px & image->red_mask) >> 16);
            out[1] = static_cast<std::uint8_t>((px & image->green_mask) >> 8);
            out[2] = static_cast<std::uint8_t>(px & image->blue_mask);
        }
    XDestroyImage(image);
    return c;
}

bool save_png(const Capture& c, const fs::path& file) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(c.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, c.width, c.height,
                                                 c.width * 3, nullptr, nullptr);
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    if (error) g_error_free(error);
    g_object_unref(pixbuf);
    return ok;
}

struct PageReading {
    double background_share = 0;
    int bright = 0;  // text
    int teal = 0;    // the chart's line and the accent colour
};

PageReading read_page(const Capture& c, int x0, int y0, int w, int h) {
    PageReading r;
    long background = 0, total = 0;
    for (int y = y0; y < y0 + h; y += 2)
        for (int x = x0; x < x0 + w; x += 2) {
            const Rgb p = c.at(x, y);
            ++total;
            if (near(p, page_background, 6)) ++background;
            if (p.r > 200 && p.g > 200 && p.b > 200) ++r.bright;
            if (p.g > p.r + 80 && p.b > p.r + 60) ++r.teal;
        }
    r.background_share = total ? static_cast<double>(background) / static_cast<double>(total) : 0;
    return r;
}

fs::path artifacts_dir() {
    const char* dir = std::getenv("ZORVANE_SHELL_ARTIFACTS");
    fs::path p = dir && *dir ? fs::path(dir) : fs::temp_directory_path() / "zorvane-shell-artifacts";
    fs::create_directories(p);
    return p;
}

TEST(ShellWindow, OpensAtItsSizeWithItsHintsTitleAndIconAndShowsTheCoresPages) {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the window cannot be tested";
    Xvfb xvfb;
    zv::testing::TempDir dir;
    const auto env = zv::testing::child_env({{"DISPLAY", xvfb.display()},
                                             {"WAYLAND_DISPLAY", ""},
                                             {"XDG_RUNTIME_DIR", ""},
                                             {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                             {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
                                             {"XDG_DATA_HOME", (dir.path() / "share").string()}});
    const auto data = (dir.path() / "data").string();
    zv::testing::Process app({zv::testing::zorvane_binary(), "--no-update-check", "--verbose", "--data-dir", data},
                             env);

    // Step 1: the core served the first page to the window, through the launch secret.
    ASSERT_TRUE(app.wait_for_output("[Shell] Window showing http://127.0.0.1:", start_timeout, true)) << app.err();
    EXPECT_TRUE(app.wait_for_output("(HTTP 200)", 5s, true)) << app.err();
    EXPECT_EQ(app.out(), "");  // In window mode the address is nobody else's business.
    // Nothing but the window can drive the core: a request without the launch secret is refused.
    {
        constexpr std::string_view shown = "[Shell] Window showing http://127.0.0.1:";
        const std::string log = app.err();
        const auto port = static_cast<std::uint16_t>(std::stoi(log.substr(log.find(shown) + shown.size())));
        zv::testing::HttpClient client(port);
        EXPECT_EQ(client.get("/").status, 403);
        EXPECT_EQ(client.request("GET", "/", {{"Cookie", "zv_secret=guess"}}).status, 403);
    }

    Display* d = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(d, nullptr);

    // Step 2: the window as the X server knows it.
    Window w = 0;
    for (int i = 0; i < 100 && !w; ++i) {
        w = find_window(d, "Zorvane V1.0.7");
        if (!w) std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(w, 0u) << "no mapped window titled \"Zorvane V1.0.7\"";
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
    EXPECT_EQ(attrs.width, 1600);
    EXPECT_EQ(attrs.height, 1000);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, (screen_width - 1600) / 2);  // centred
    EXPECT_EQ(y, (screen_height - 1000) / 2);

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 1200);
    EXPECT_EQ(hints.min_height, 700);
    EXPECT_FALSE(hints.flags & PMaxSize);  // no maximum size

    XClassHint klass{};
    ASSERT_TRUE(XGetClassHint(d, w, &klass));
    EXPECT_STREQ(klass.res_class, "com.zorvane.app");
    XFree(klass.res_name);
    XFree(klass.res_class);

    // Step 3: the window icon is the compiled-in 32 x 32 bitmap.
    {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* raw = nullptr;
        const Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
        ASSERT_EQ(XGetWindowProperty(d, w, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after, &raw),
                  Success);
        ASSERT_NE(raw, nullptr);
        const auto* values = reinterpret_cast<const unsigned long*>(raw);  // format 32 comes as longs
        const auto pixels = zv::shell::window_icon_rgba();
        bool matched = false;
        for (unsigned long i = 0; i + 2 <= count && !matched;) {
            const unsigned long iw = values[i], ih = values[i + 1];
            if (iw == 32 && ih == 32 && i + 2 + 1024 <= count) {
                matched = true;
                for (std::size_t p = 0; p < 1024 && matched; ++p) {
                    const unsigned long argb = values[i + 2 + p] & 0xffffffffUL;
                    const unsigned long want = (static_cast<unsigned long>(pixels[p * 4 + 3]) << 24) |
                                               (static_cast<unsigned long>(pixels[p * 4]) << 16) |
                                               (static_cast<unsigned long>(pixels[p * 4 + 1]) << 8) | pixels[p * 4 + 2];
                    matched = argb == want;
                }
            }
            i += 2 + iw * ih;
        }
        XFree(raw);
        EXPECT_TRUE(matched) << "_NET_WM_ICON has no 32x32 entry equal to the compiled-in icon";
    }

    // Step 4: the home page, painted: mostly the page background, with text and the accent.
    Capture shot;
    PageReading page;
    const auto deadline = std::chrono::steady_clock::now() + paint_timeout;
    do {
        shot = capture_root(d);
        page = read_page(shot, x, y, 1600, 1000);
        if (page.background_share > 0.5 && page.bright > 100 && page.teal > 50) break;
        std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < deadline);
    const auto file = artifacts_dir() / "window.png";
    EXPECT_TRUE(save_png(shot, file)) << file;
    EXPECT_GT(page.background_share, 0.5) << "see " << file;
    EXPECT_GT(page.bright, 100) << "see " << file;
    EXPECT_GT(page.teal, 50) << "see " << file;
    // Outside the window the screen stays black: the window is where the page is.
    EXPECT_TRUE(near(shot.at(10, 10), {0, 0, 0}, 0));

    // Step 5: a second launch hands its sign-in callback to this window and exits.
    zv::testing::Process second(
        {zv::testing::zorvane_binary(), "--data-dir", data, "zorvane://login-callback?code=9d8c7b6a&state=1"}, env);
    EXPECT_EQ(second.wait_exit(start_timeout), 0) << second.err();
    EXPECT_TRUE(app.wait_for_output("[Shell] deep-link://new-url zorvane://login-callback (query not logged)",
                                    start_timeout, true))
        << app.err();

    // Step 6: closing the window ends the program cleanly.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &close);
    XFlush(d);
    EXPECT_EQ(app.wait_exit(start_timeout), 0) << app.err();
    XCloseDisplay(d);
}

// Types `text` into whatever has the keyboard, the way a user's keyboard would (US layout).
void type_text(Display* d, std::string_view text) {
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    for (char c : text) {
        KeySym sym = NoSymbol;
        if (c == '@')
            sym = XK_at;
        else if (c == '.')
            sym = XK_period;
        else if (c == '-')
            sym = XK_minus;
        else if (c == '\n')
            sym = XK_Return;
        else
            sym = static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(d, sym);
        const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
        if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(20ms);
    }
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The verify link of the newest mail in the outbox, once there is one.
std::string wait_for_mailed_link(const fs::path& outbox, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::regex link(R"(http://127\.0\.0\.1:(\d+)(/auth/v1/verify\?\S+))");
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(outbox, ec)) {
            std::smatch m;
            const std::string mail = read_text(e.path());
            if (std::regex_search(mail, m, link)) return m[0].str();
        }
        std::this_thread::sleep_for(200ms);
    }
    return {};
}

// A desktop user asks for a magic link in the window; the mail's link, opened in the system
// browser, comes back as zorvane://login-callback, which the desktop hands to a second launch
// of the program; the window finishes the sign-in with the secret it kept.
TEST(ShellWindow, AMagicLinkAskedForInTheWindowComesBackToIt) {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the window cannot be tested";
    Xvfb xvfb;
    zv::testing::TempDir dir;
    // The desktop knows the program as the zorvane:// handler (as after `make install`).
    const auto applications = dir.path() / "share" / "applications";
    fs::create_directories(applications);
    std::ofstream(applications / "com.zorvane.app.desktop")
        << "[Desktop Entry]\nType=Application\nName=Zorvane\nExec=zorvane %u\nMimeType=x-scheme-handler/zorvane;\n";
    const auto env = zv::testing::child_env({{"DISPLAY", xvfb.display()},
                                             {"WAYLAND_DISPLAY", ""},
                                             {"XDG_RUNTIME_DIR", ""},
                                             {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                             {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
                                             {"XDG_DATA_HOME", (dir.path() / "share").string()}});
    const auto data = dir.path() / "data";
    zv::testing::Process app(
        {zv::testing::zorvane_binary(), "--no-update-check", "--verbose", "--data-dir", data.string()}, env);
    ASSERT_TRUE(app.wait_for_output("[Shell] Window showing http://127.0.0.1:", start_timeout, true)) << app.err();
    ASSERT_TRUE(app.wait_for_output("(HTTP 200)", 10s, true)) << app.err();

    Display* d = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(d, nullptr);
    Window w = 0;
    for (int i = 0; i < 100 && !w; ++i) {
        w = find_window(d, "Zorvane V1.0.7");
        if (!w) std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(w, 0u);
    // Step 1: once the sign-in card is painted, its e-mail field has the keyboard; the user
    // types an address and presses Enter.
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    const auto painted_by = std::chrono::steady_clock::now() + paint_timeout;
    while (read_page(capture_root(d), x, y, attrs.width, attrs.height).bright < 100 &&
           std::chrono::steady_clock::now() < painted_by)
        std::this_thread::sleep_for(250ms);
    XWarpPointer(d, None, w, 0, 0, 0, 0, attrs.width / 2, 20);
    XFlush(d);
    type_text(d, "desk@example.com\n");

    // Step 2: the mail's link, followed as the system browser would, leads to the deep link.
    const std::string link = wait_for_mailed_link(data / "backend" / "outbox", 30s);
    ASSERT_FALSE(link.empty()) << app.err();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(link, m, std::regex(R"(:(\d+)(/.*)$)")));
    zv::testing::HttpClient browser(static_cast<std::uint16_t>(std::stoi(m[1].str())));
    const auto followed = browser.get(m[2].str());
    ASSERT_EQ(followed.status, 303) << followed.body;
    const std::string callback = followed.header("location");
    ASSERT_TRUE(callback.starts_with("zorvane://login-callback?flow=")) << callback;

    // Step 3: the desktop opens it with the program, which hands it to the window.
    zv::testing::Process second({zv::testing::zorvane_binary(), "--data-dir", data.string(), callback}, env);
    EXPECT_EQ(second.wait_exit(start_timeout), 0) << second.err();
    EXPECT_TRUE(app.wait_for_output("[DeepLink] Session established via code exchange", start_timeout, true))
        << app.err();
    const std::string code = callback.substr(callback.find("code=") + 5);
    EXPECT_EQ(app.err().find(code), std::string::npos);  // the code is never logged
    // The window's core holds the session (kept in its local store).
    bool kept = false;
    for (int i = 0; i < 50 && !kept; ++i, std::this_thread::sleep_for(100ms)) {
        const std::string store = read_text(data / "local-storage.json");
        kept = store.find("-auth-token") != std::string::npos && store.find("desk@example.com") != std::string::npos;
    }
    EXPECT_TRUE(kept);

    // Step 4: the same link again (or any made-up one) is refused with the reason.
    zv::testing::Process again({zv::testing::zorvane_binary(), "--data-dir", data.string(), callback}, env);
    EXPECT_EQ(again.wait_exit(start_timeout), 0) << again.err();
    EXPECT_TRUE(app.wait_for_output("[DeepLink] Ignored a sign-in callback", start_timeout, true)) << app.err();

    std::this_thread::sleep_for(2s);  // the page moved on to "/" (for the screenshot)
    const auto file = artifacts_dir() / "window-magic-link.png";
    EXPECT_TRUE(save_png(capture_root(d), file)) << file;
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(start_timeout), 0) << app.err();
    XCloseDisplay(d);
}

}  // namespace
