// Reads the streamed answer of an AI chat function: a text event stream of "data: " lines,
// each a JSON chunk whose `choices[0].delta.content` is the next piece of the answer, ending
// with "data: [DONE]". Chunks of bytes arrive split anywhere; only complete lines are read
// and an incomplete one waits for the rest. A complete line whose JSON does not parse is
// skipped (and logged), so one bad line never blocks the lines after it.
//
//   ChatStreamReader reader;
//   auto out = reader.feed(bytes);            // out.text: what to append; out.done after [DONE]
//   auto rest = reader.finish();              // at the end of the stream: the last line too
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv::app::ai {

class ChatStreamReader {
public:
    struct Output {
        std::string text;   ///< the answer's text carried by the lines read
        bool done = false;  ///< "[DONE]" was read: the answer is complete
    };

    /// Takes the next bytes and reads the lines they complete.
    [[nodiscard]] Output feed(std::string_view bytes);
    /// The stream has ended: what is left in the buffer is read once as lines (a last line
    /// without its newline included); lines that do not parse are skipped.
    [[nodiscard]] Output finish();

    [[nodiscard]] bool done() const { return done_; }
    /// Complete lines skipped because their JSON did not parse.
    [[nodiscard]] std::size_t skipped() const { return skipped_; }
    /// The `source` the chunks named ("built-in" for the built-in analyst), if any.
    [[nodiscard]] const std::optional<std::string>& source() const { return source_; }
    /// Bytes waiting for the end of their line.
    [[nodiscard]] std::size_t buffered() const { return buffer_.size(); }

private:
    void read_line(std::string_view line, Output& out);

    std::string buffer_;
    bool done_ = false;
    std::size_t skipped_ = 0;
    std::optional<std::string> source_;
};

}  // namespace zv::app::ai
