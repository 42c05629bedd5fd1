#include "app/ai/chat_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zv::app::ai::ChatStreamReader;

namespace {

std::string chunk(std::string_view text) {
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + std::string(text) + "\"}}]}\n\n";
}

}  // namespace

// Bytes arrive cut anywhere; the answer is the same, lines that cannot be read are skipped
// without holding up the ones after them, and a last line without its newline still counts.
TEST(ChatStreamReader, ReadsCompleteLinesWhereverTheChunksAreCut) {
    const std::string answer = chunk("Bitcoin ") + chunk("holds ") + chunk("support.") + "data: [DONE]\n\n";
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string text;
        bool done;
        std::size_t skipped;
    };
    const std::vector<Case> cases = {
        {"one chunk", {answer}, "Bitcoin holds support.", true, 0},
        {"cut inside a JSON line", {answer.substr(0, 30), answer.substr(30)}, "Bitcoin holds support.", true, 0},
        {"cut inside the data: prefix", {answer.substr(0, 3), answer.substr(3)}, "Bitcoin holds support.", true, 0},
        {"cut between CR and LF",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r", "\ndata: [DONE]\r\n"},
         "a",
         true,
         0},
        {"a bad line does not block the next",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n", "data: {\"choices\":[{\"delta\"\n", chunk("b"),
          "data: [DONE]\n"},
         "ab",
         true,
         1},
        {"comments, blanks, event and retry lines carry nothing",
         {": keepalive\n\nretry: 1000\nevent: message\n", chunk("x"), "data:no-space\n", "data: [DONE]\n"},
         "x",
         true,
         0},
        {"chunks without content or choices are quiet",
         {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n", "data: {\"id\":\"1\"}\n", chunk("y")},
         "y",
         false,
         0},
        {"nothing after [DONE] counts", {chunk("end") + "data: [DONE]\n" + chunk("late")}, "end", true, 0},
        {"a last line without its newline is read at the end",
         {chunk("first"), "data: {\"choices\":[{\"delta\":{\"content\":\"last\"}}]}"},
         "firstlast",
         false,
         0},
        {"a bad last line is skipped at the end", {chunk("ok"), "data: {broken"}, "ok", false, 1},
        {"byte by byte", {}, "Bitcoin holds support.", true, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chunks.empty())
            for (char ch : answer) c.chunks.emplace_back(1, ch);
        ChatStreamReader reader;
        std::string text;
        bool done = false;
        for (const auto& part : c.chunks) {
            auto out = reader.feed(part);
            text += out.text;
            done = done || out.done;
        }
        auto rest = reader.finish();
        text += rest.text;
        done = done || rest.done;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(reader.skipped(), c.skipped);
    }
}

TEST(ChatStreamReader, KnowsWhenTheBuiltInAnalystWrote) {
    ChatStreamReader reader;
    EXPECT_FALSE(reader.source());
    (void)reader.feed("data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"source\":\"built-in\"}\n");
    ASSERT_TRUE(reader.source());
    EXPECT_EQ(*reader.source(), "built-in");
}
