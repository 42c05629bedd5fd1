/*
 * Tests check how load_settings reads the ai block: the defaults when it is absent, accepted local
 * and hosted setups, and the message each invalid block produces.
 */
#include "app/settings.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using zv::app::load_settings;

TEST(AiSettings, NoModelMeansTheBuiltInAnalystAndABadBlockSaysWhy) {
    zv::testing::TempDir dir;
    // Each call overwrites the same file and reloads it, so every case sees only its own text.
    auto write = [&](const std::string& text) {
        std::ofstream(dir.path() / "s.json") << text;
        return load_settings(dir.path() / "s.json");
    };
    // With an empty object, there is no URL (which selects the built-in analyst), 5 calls a minute
    // and a 60-second timeout.
    const auto defaults = write("{}");
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->ai.url.empty());
    EXPECT_EQ(defaults->ai.calls_per_minute, 5);
    EXPECT_EQ(defaults->ai.timeout_seconds, 60);

    const auto local =
        write(R"({"ai": {"url": "http://127.0.0.1:11434/v1/", "model": "llama3", "callsPerMinute": 0}})");
    ASSERT_TRUE(local) << local.error().message;
    EXPECT_EQ(local->ai.url, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(local->ai.model, "llama3");
    EXPECT_EQ(local->ai.calls_per_minute, 0);
    const auto hosted =
        write(R"({"ai": {"url": "https://models.example/v1", "model": "m", "key": "sk-1", "timeoutSeconds": 120}})");
    ASSERT_TRUE(hosted) << hosted.error().message;
    EXPECT_EQ(hosted->ai.key, "sk-1");
    EXPECT_EQ(hosted->ai.timeout_seconds, 120);

    struct Case {
        const char* text;
        const char* says;
    };
    const Case bad[] = {
        {R"({"ai": "llama3"})", "ai must be an object"},
        {R"({"ai": {"url": "http://models.example/v1", "model": "m"}})", "ai.url must start with https://"},
        {R"({"ai": {"url": "https://models.example/v1"}})", "ai.model is needed"},
        {R"({"ai": {"callsPerMinute": -1}})", "ai.callsPerMinute must be a whole number from 0 to 1000"},
        {R"({"ai": {"timeoutSeconds": 1}})", "ai.timeoutSeconds must be a whole number from 5 to 600"},
        {R"({"ai": {"timeoutSeconds": "60"}})", "ai.timeoutSeconds"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        const auto r = write(c.text);
        ASSERT_FALSE(r);
        // A message only has to contain its phrase. A quoted "60" fails on the timeoutSeconds
        // check, like an out-of-range number.
        EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
        // The key never appears in an error.
        EXPECT_EQ(r.error().message.find("sk-"), std::string::npos);
    }
}
