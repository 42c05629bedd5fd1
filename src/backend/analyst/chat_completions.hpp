// The language-model provider: the widely used chat-completions HTTP interface
// (POST <url>/chat/completions), asked for a JSON object or a streamed text. Works with a
// local model server or a hosted service; the key goes only to that server.
//
//   ChatCompletions model(loop, {.url = "http://127.0.0.1:11434/v1", .model = "llama3"});
//   model.complete_json(task, [](Result<json::value> answer) { ... });   // validated
//   auto cancel = model.stream_text(task, sink);                          // deltas
#pragma once

#include "backend/analyst/analyst.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::net {
class EventLoop;
class HttpClient;
}  // namespace zv::net

namespace zv::backend::analyst {

/// The error text of every rate limit the analyst reports (the model's or our own).
inline constexpr std::string_view rate_limit_message = "Rate limit exceeded. Please try again later.";

/// Reads a streamed chat-completions answer: complete "data: " lines, each a JSON chunk whose
/// `choices[0].delta.content` is the next piece of text, until "data: [DONE]". A chunk split
/// across reads waits for the rest of its line; a line whose JSON does not parse is skipped
/// (and logged); a chunk with an `error` member ends the answer with that error.
class UpstreamStreamReader {
public:
    /// Takes the next bytes; returns the text pieces of the lines they completed.
    [[nodiscard]] std::vector<std::string> feed(std::string_view bytes);
    /// The stream ended: a last line without its newline is read too.
    [[nodiscard]] std::vector<std::string> finish();
    [[nodiscard]] bool done() const { return done_; }
    /// The server's error, when a chunk carried one.
    [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
    /// Lines skipped because their JSON did not parse.
    [[nodiscard]] std::size_t skipped() const { return skipped_; }

private:
    void line(std::string_view text, std::vector<std::string>& out);
    std::string buffer_;
    bool done_ = false;
    std::optional<std::string> error_;
    std::size_t skipped_ = 0;
};

class ChatCompletions {
public:
    ChatCompletions(net::EventLoop& loop, ModelSettings settings);
    ~ChatCompletions();
    ChatCompletions(const ChatCompletions&) = delete;
    ChatCompletions& operator=(const ChatCompletions&) = delete;

    /// Asks for one JSON object that fits `task.schema`; an answer that does not fit is sent
    /// back once with what is wrong, then it is an error.
    void complete_json(const Task& task, std::function<void(Result<boost::json::value>)> done);
    /// Asks for a streamed text answer.
    StreamCancel stream_text(const Task& task, StreamSink sink);
    /// Ends every request in flight without calling back.
    void shut_down();

    /// The chat messages sent for a task (system, the figures, the conversation).
    [[nodiscard]] static boost::json::array messages_for(const Task& task);

private:
    struct Attempt;
    void send_json(std::shared_ptr<Attempt> attempt);

    net::EventLoop& loop_;
    ModelSettings settings_;
    std::unique_ptr<net::HttpClient> http_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

/// The failure a provider answer of `status` becomes (429: the rate limit; others: 502).
[[nodiscard]] Error provider_status_error(int status);

}  // namespace zv::backend::analyst
