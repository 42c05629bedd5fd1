/*
 * Checks the process-wide log. sanitize turns control characters in outside text into visible
 * escapes and leaves ordinary UTF-8 as it is. It cuts long text at a character boundary and adds a
 * marker. Logging to a file writes every level, creates the file with owner-only permissions and
 * moves it to a ".1" copy once it passes rotate_bytes, all while the process keeps running.
 * LogToFile applies file options for one scope and puts the default options back when the scope
 * ends.
 */
#include "base/log.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads the file as raw bytes, so escapes and newlines are compared exactly as they were written.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts the process-wide log back to stderr only when a test ends.
struct LogToFile {
    explicit LogToFile(zv::log::Options options) { zv::log::init(options); }
    // Re-initialising with empty options sends output back to stderr. This runs in the destructor,
    // so it still happens when an ASSERT returns from the test early.
    ~LogToFile() { zv::log::init({}); }
};

}  // namespace

TEST(Log, OutsideTextCannotForgeLinesOrDriveTheTerminal) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"GET /zz\nFORGED ERROR line", "GET /zz\\nFORGED ERROR line"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"csi \xC2\x9B"
         "2J",
         "csi \\u009b2J"},                                         // a C1 control in UTF-8
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // ordinary characters stay
    };
    // The raw text is streamed after a failed check so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(zv::log::sanitize(c.text), c.written) << c.text;
}

TEST(Log, LongTextIsCutOnACharacterBoundary) {
    const std::string symbol(30000, 'A');
    // The input is 9 + 30000 = 30009 bytes. The result must stay within max_line_bytes plus room
    // for the suffix that reports the dropped byte count.
    const auto line = zv::log::sanitize("[Stocks] " + symbol);
    EXPECT_LT(line.size(), zv::log::max_line_bytes + 40);
    EXPECT_NE(line.find("more bytes)"), std::string::npos);
    // Two-byte characters across the cut point: the kept part is still whole characters.
    std::string accents;
    // This builds 10000 bytes of two-byte characters. A cut in the middle of a character would
    // leave the kept prefix with an odd length.
    for (int i = 0; i < 5000; ++i) accents += "\xC3\xA9";
    const auto cut = zv::log::sanitize(accents);
    const auto kept = cut.substr(0, cut.find(" ... ("));
    EXPECT_EQ(kept.size() % 2, 0u);
    // Text exactly at the limit passes unchanged, with no marker added.
    EXPECT_EQ(zv::log::sanitize(std::string(zv::log::max_line_bytes, 'x')).size(), zv::log::max_line_bytes);
}

TEST(Log, FileGetsEveryLevelOwnerOnlyAndRotatesWhileRunning) {
    zv::testing::TempDir dir;
    const auto file = dir.path() / "zorvane.log";
    {
        // A rotate_bytes of 2000 is small enough that the 40 filler lines below must cross it.
        LogToFile log({.file = file, .to_stderr = false, .rotate_bytes = 2000});
        zv::log::info("[Test] first {}", 1);
        zv::log::warn("[Test] second\nFORGED");
        const auto text = read_file(file);
        EXPECT_NE(text.find("INFO  [Test] first 1\n"), std::string::npos);
        EXPECT_NE(text.find("WARN  [Test] second\\nFORGED\n"), std::string::npos);
        // The forged word must never start a line of its own.
        EXPECT_EQ(text.find("\nFORGED"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // Only the permission bits are compared. 0600 means read and write for the owner and
        // nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600);
        // Past the limit the file moves to ".1" and a new one starts, without a restart.
        for (int i = 0; i < 40; ++i) zv::log::info("[Test] filler line {}", i);
    }
    auto old = file;
    old += ".1";
    ASSERT_TRUE(std::filesystem::exists(old));
    // The current file started again after rotation, so its size stays near the limit. The 200
    // bytes of slack allow for the line that crossed it.
    EXPECT_LE(std::filesystem::file_size(file), 2000u + 200u);
    EXPECT_NE(read_file(old).find("[Test] filler"), std::string::npos);
}
