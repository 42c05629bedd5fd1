#include "app/local_store.hpp"

#include "base/log.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zv::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view unreadable_line = "Local store unreadable, starting empty";

void write_text(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Names in `folder` that start with `prefix`, sorted.
std::vector<std::string> names_starting_with(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

/// A fresh folder per test, removed afterwards.
class LocalStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("ZORVANE_TEST_TMP");
        const fs::path base = root && *root ? fs::path(root) : fs::temp_directory_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = base / fmt::format("local_store-{}-{}", ::getpid(), info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "local-storage.json";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(LocalStoreTest, AwkwardValuesSurviveReopening) {
    struct Entry {
        std::string key;
        std::string value;
    };
    const std::vector<Entry> entries{
        {"empty", ""},
        {"quotes", R"(she said "hi")"},
        {"backslashes", R"(C:\path\to\file \\server)"},
        {"escape lookalike", R"(\u0041 is not an A, \n not a newline)"},
        {"line breaks", "one\ntwo\r\nthree\tfour"},
        {"control bytes", std::string("\x01\x08\x0c\x1f\x7f", 5)},
        {"nul inside", std::string("before\0after", 12)},
        {"json text", R"({"symbols":["TSLA","BRK.B"],"note":"a \"quoted\" word","n":null})"},
        {"non-ascii", "Z\u00fcrich \u20ac \u6771\u4eac \U0001F680"},
        {"invalid utf-8", "\xff\xfe\xc3("},
        {"\u043a\u043b\u044e\u0447 \"key\"\n", "non-ASCII key with a quote and a newline"},
        {"", "empty key"},
        {"long", std::string(200'000, 'x')},
    };
    auto expect_holds = [](const LocalStore& store, const std::vector<Entry>& expected) {
        EXPECT_EQ(store.size(), expected.size());
        for (const auto& e : expected) EXPECT_EQ(store.get(e.key), e.value) << "key " << e.key;
    };

    {
        auto store = LocalStore::open(file_);
        for (const auto& e : entries) ASSERT_TRUE(store.set(e.key, e.value)) << e.key;
        ASSERT_TRUE(store.set("quotes", "replaced"));
    }
    std::vector<Entry> expected = entries;
    expected[1].value = "replaced";
    {
        const auto store = LocalStore::open(file_);
        expect_holds(store, expected);
        const std::vector<std::string> keys = store.keys();
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    }

    // Another program (or a person) reading the file sees a JSON object of strings; one value
    // here is not UTF-8, so the reader must be as lenient as the store about that.
    boost::json::parse_options lenient;
    lenient.allow_invalid_utf8 = true;
    const boost::json::value root = boost::json::parse(read_text(file_), {}, lenient);
    ASSERT_TRUE(root.is_object());
    EXPECT_EQ(root.at("json text").as_string(), entries[7].value);

    {
        auto store = LocalStore::open(file_);
        ASSERT_TRUE(store.remove("long"));
        ASSERT_TRUE(store.remove("never stored"));
    }
    expected.pop_back();
    expect_holds(LocalStore::open(file_), expected);

    {
        auto store = LocalStore::open(file_);
        ASSERT_TRUE(store.clear());
    }
    expect_holds(LocalStore::open(file_), {});
}

TEST_F(LocalStoreTest, FileIsReadableByItsOwnerOnly) {
    write_text(file_, R"({"a":"b"})");
    fs::permissions(file_,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    auto store = LocalStore::open(file_);
    ASSERT_TRUE(store.set("session", "secret"));
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LocalStoreTest, MissingFolderIsCreatedOnFirstWrite) {
    const fs::path nested = dir_ / "not" / "yet" / "there.json";
    auto store = LocalStore::open(nested);
    EXPECT_EQ(store.size(), 0u);
    ASSERT_TRUE(store.set("k", "v"));
    EXPECT_EQ(LocalStore::open(nested).get("k"), "v");
}

TEST_F(LocalStoreTest, CorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
    struct Corrupt {
        std::string_view name;
        std::string content;
        std::string_view reason;
    };
    const std::vector<Corrupt> cases{
        {"truncated", R"({"theme":"dark","watchlist":"[\"TS)", "not valid JSON"},
        {"empty file", "", "not valid JSON"},
        {"array", R"(["theme","dark"])", "not a JSON object"},
        {"number value", R"({"theme":"dark","count":3})", R"(the value of "count" is not a string)"},
        {"object value", R"({"layout":{"columns":2}})", R"(the value of "layout" is not a string)"},
        {"binary", std::string("\x00\x9f\x92\x96", 4), "not valid JSON"},
    };
    auto check = [&](const Corrupt& c) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        fs::create_directories(folder);
        const fs::path file = folder / "local-storage.json";
        write_text(file, c.content);

        log::Capture seen;
        auto store = LocalStore::open(file);
        EXPECT_EQ(store.size(), 0u);
        EXPECT_EQ(seen.count(unreadable_line), 1u);
        EXPECT_TRUE(seen.contains(c.reason));
        EXPECT_EQ(read_text(folder / "local-storage.json.corrupt-1"), c.content);
        EXPECT_FALSE(fs::exists(file));

        // The store works normally afterwards, and the kept file is left untouched.
        ASSERT_TRUE(store.set("theme", "light"));
        EXPECT_EQ(LocalStore::open(file).get("theme"), "light");
        EXPECT_EQ(read_text(folder / "local-storage.json.corrupt-1"), c.content);
    };
    for (const auto& c : cases) check(c);
}

TEST_F(LocalStoreTest, SecondCorruptFileDoesNotReplaceTheFirstKeptOne) {
    write_text(file_, "[1]");
    (void)LocalStore::open(file_);
    write_text(file_, "[2]");
    (void)LocalStore::open(file_);
    EXPECT_EQ(read_text(dir_ / "local-storage.json.corrupt-1"), "[1]");
    EXPECT_EQ(read_text(dir_ / "local-storage.json.corrupt-2"), "[2]");
}

TEST_F(LocalStoreTest, UnreadableFileIsLoggedAndTheStoreStartsEmpty) {
    fs::create_directories(file_);  // a folder where the file should be cannot be read as one
    log::Capture seen;
    auto store = LocalStore::open(file_);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(seen.count(unreadable_line), 1u);
    EXPECT_TRUE(fs::is_directory(dir_ / "local-storage.json.corrupt-1"));
    ASSERT_TRUE(store.set("k", "v"));
    EXPECT_EQ(LocalStore::open(file_).get("k"), "v");
}

TEST_F(LocalStoreTest, HalfWrittenTempFileFromACrashIsIgnored) {
    {
        auto store = LocalStore::open(file_);
        ASSERT_TRUE(store.set("theme", "dark"));
    }
    // No process has this id (it is above the kernel's limit), so its writer is gone for good.
    const fs::path dead_writer = dir_ / "local-storage.json.tmp-2147483647";
    write_text(dead_writer, R"({"theme":"li)");
    // Process 1 always exists; a temp file that may belong to a live writer is left alone.
    const fs::path live_writer = dir_ / "local-storage.json.tmp-1";
    write_text(live_writer, R"({"theme":"li)");

    log::Capture seen;
    const auto store = LocalStore::open(file_);
    EXPECT_EQ(store.get("theme"), "dark");
    EXPECT_EQ(store.size(), 1u);
    EXPECT_TRUE(seen.lines().empty());
    EXPECT_FALSE(fs::exists(dead_writer));
    EXPECT_TRUE(fs::exists(live_writer));
}

TEST_F(LocalStoreTest, FailedWriteKeepsTheNewValueInMemoryAndReportsIt) {
    struct Failure {
        std::string_view name;
        std::function<fs::path(const fs::path& folder)> break_folder;  // returns the store file
        std::function<void(const fs::path& folder)> repair;
    };
    std::vector<Failure> cases{
        {"parent is a regular file",
         [](const fs::path& folder) {
             write_text(folder / "data", "a file, not a folder");
             return folder / "data" / "local-storage.json";
         },
         [](const fs::path& folder) {
             fs::remove(folder / "data");
             fs::create_directories(folder / "data");
         }},
    };
    // Permissions do not stop root, so the read-only folder case only means something for others.
    if (::geteuid() != 0) {
        cases.push_back({"read-only folder",
                         [](const fs::path& folder) {
                             fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
                             return folder / "local-storage.json";
                         },
                         [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_all); }});
    }

    auto check = [&](const Failure& c) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        fs::create_directories(folder);
        const fs::path file = c.break_folder(folder);

        auto store = LocalStore::open(file);
        const Result<void> saved = store.set("watchlist", R"(["TSLA"])");
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().message.find("Cannot save"), std::string::npos) << saved.error().message;
        EXPECT_EQ(store.get("watchlist"), R"(["TSLA"])");
        EXPECT_FALSE(store.remove("watchlist"));
        EXPECT_EQ(store.get("watchlist"), std::nullopt);
        EXPECT_FALSE(store.set("theme", "dark"));
        EXPECT_TRUE(names_starting_with(folder, "local-storage.json.tmp-").empty());

        // Once the folder is usable again, even a change that alters nothing saves what the
        // failed writes could not.
        c.repair(folder);
        ASSERT_TRUE(store.remove("never stored"));
        const auto reopened = LocalStore::open(file);
        EXPECT_EQ(reopened.get("theme"), "dark");
        EXPECT_EQ(reopened.get("watchlist"), std::nullopt);
    };
    for (const auto& c : cases) check(c);
}

/// The crash test's stored value: the counter at both ends of a long run of one letter, so a
/// file holding half of one write and half of another cannot pass for whole.
std::string counter_blob(std::int64_t n, std::size_t padding) {
    return fmt::format("{}|{}|{}", n, std::string(padding, static_cast<char>('a' + n % 26)), n);
}

std::int64_t counter_of(std::string_view blob) { return std::stoll(std::string(blob.substr(0, blob.find('|')))); }

// The child side of the crash test: stores ever larger counters until it is killed, reporting
// each counter to the parent once set() has returned.
[[noreturn]] void write_counters_until_killed(const fs::path& file, int report_fd, std::size_t padding) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test run
    auto store = LocalStore::open(file);
    std::int64_t n = 0;
    if (auto blob = store.get("blob")) n = counter_of(*blob);
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up_at) {
        ++n;
        if (!store.set("blob", counter_blob(n, padding))) ::_exit(2);
        if (::write(report_fd, &n, sizeof n) != sizeof n) ::_exit(3);
    }
    ::_exit(0);
}

TEST_F(LocalStoreTest, KilledWriterNeverLeavesATornFile) {
    constexpr int rounds = 20;
    constexpr std::size_t padding = 256 * 1024;  // long enough for kills to land mid-write
    constexpr int max_delay_us = 15'000;
    {
        auto store = LocalStore::open(file_);
        ASSERT_TRUE(store.set("theme", "dark"));
    }
    std::mt19937 rng(20260305);  // fixed seed: the delays vary only with the machine's speed
    std::uniform_int_distribution<int> delay_us(0, max_delay_us);

    std::int64_t previous = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            write_counters_until_killed(file_, pipe_fds[1], padding);
        }
        ::close(pipe_fds[1]);

        // 1. Let the child finish at least one write, then kill it after a random pause.
        std::int64_t reported = 0;
        ASSERT_EQ(::read(pipe_fds[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself with status " << status;

        // 2. Collect every counter it confirmed.
        std::int64_t n = 0;
        while (::read(pipe_fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) reported = n;
        ::close(pipe_fds[0]);

        // 3. The file must parse and hold one whole write: the last confirmed counter or, when
        //    the kill came between a write and its report, the one after it.
        log::Capture seen;
        const auto store = LocalStore::open(file_);
        EXPECT_FALSE(seen.contains(unreadable_line));
        EXPECT_EQ(store.get("theme"), "dark");
        const std::string blob = store.get("blob").value_or("0|");
        const std::int64_t counter = counter_of(blob);
        EXPECT_TRUE(counter == reported || counter == reported + 1) << counter << " after reported " << reported;
        EXPECT_GT(counter, previous);
        EXPECT_TRUE(blob == counter_blob(counter, padding)) << "blob of " << blob.size() << " bytes is torn";
        previous = counter;
    }
    // Opening after each kill cleared the dead writers' temp files, and nothing was set aside.
    EXPECT_TRUE(names_starting_with(dir_, "local-storage.json.tmp-").empty());
    EXPECT_TRUE(names_starting_with(dir_, "local-storage.json.corrupt-").empty());
}

}  // namespace
}  // namespace zv::app
