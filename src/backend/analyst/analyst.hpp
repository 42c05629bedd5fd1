// The analyst service behind every AI function of the backend. A function hands it one task
// (its instructions, the request's figures, and the answer's schema or "stream text") and
// gets an answer from the language model named in the settings, or, when none is named, from
// the built-in analyst: deterministic writers that put the task's own figures into fixed
// rules and templates, and say so ("source": "built-in").
//
//   AnalystService analyst(loop, {.url = "http://127.0.0.1:11434/v1", .model = "llama3"});
//   analyst.answer(Task{.function = "analyze-macro", .instructions = ..., .data = figures,
//                       .schema = &macro_schema, .built_in = [=] { return write_macro(figures); }},
//                  [](Result<json::value> answer, Source from) { ... });
#pragma once

#include "base/clock.hpp"
#include "base/result.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv::net {
class EventLoop;
}

namespace zv::backend::analyst {

class ChatCompletions;

/// A chat-completions server ("ai": {"url", "model", "key"} in the settings). Without a url
/// the built-in analyst answers.
struct ModelSettings {
    std::string url;    ///< base address, e.g. "http://127.0.0.1:11434/v1" (https unless on this machine)
    std::string model;  ///< the model's name as the server knows it
    std::string key;    ///< sent as a bearer token when set; never logged, never sent to a page
    /// A structured answer must arrive within this; a streamed one must start and keep
    /// talking within it.
    base::Millis timeout{60'000};
    [[nodiscard]] bool configured() const { return !url.empty(); }
};

/// One message of a conversation ("user" or "assistant").
struct ChatMessage {
    std::string role;
    std::string content;
};

/// Where an answer came from: "built-in" or "model", as answers carry it in `source`.
enum class Source { built_in, model };
[[nodiscard]] std::string_view source_name(Source source);

/// The closing line of every built-in stream.
inline constexpr std::string_view built_in_stream_note =
    "Built-in analyst: written by fixed rules from the figures above, not by a language model.";

/// One question for the analyst.
struct Task {
    std::string function;                        ///< the AI function asking, for logs
    std::string instructions;                    ///< what to do, as a model's system message
    boost::json::value data;                     ///< the request's figures and readings (images already removed)
    const boost::json::value* schema = nullptr;  ///< the answer's shape; null: streamed text
    std::vector<ChatMessage> conversation;       ///< for chats: the messages so far, the user's last
    /// The built-in analyst's answer to this task: a structured answer, or the text of a stream.
    std::function<boost::json::value()> built_in;
    std::function<std::string()> built_in_text;
};

/// What a streamed answer reports, in order: opened once (the answer starts; from now on
/// failures can only be told inside the text), deltas, then ended or failed.
struct StreamSink {
    std::function<void(Source)> opened;
    std::function<void(std::string_view)> delta;
    std::function<void()> ended;
    std::function<void(const Error&)> failed;
};

/// Stops a stream that is still running (the caller went away); safe to call late or twice.
using StreamCancel = std::function<void()>;

/// The analyst: on the backend's loop only.
class AnalystService {
public:
    AnalystService(net::EventLoop& loop, ModelSettings model);
    ~AnalystService();
    AnalystService(const AnalystService&) = delete;
    AnalystService& operator=(const AnalystService&) = delete;

    [[nodiscard]] bool uses_model() const;
    /// A structured answer, checked against `task.schema` (a model gets one chance to repair
    /// an answer that does not fit). Errors carry the HTTP status to answer with (429 for the
    /// model's rate limit, 502 or 504 for its failures).
    void answer(Task task, std::function<void(Result<boost::json::value>, Source)> done);
    /// A text answer, piece by piece.
    StreamCancel stream(Task task, StreamSink sink);
    /// Ends every request in flight without calling back (before the loop stops).
    void shut_down();

private:
    std::unique_ptr<ChatCompletions> model_;
};

/// The built-in text cut into the pieces a stream sends (one sentence or line each), with
/// the closing note as the last piece.
[[nodiscard]] std::vector<std::string> built_in_pieces(std::string_view text);

}  // namespace zv::backend::analyst
