/*
 * Talks to a chat-completions endpoint in two ways. complete_json sends one non-streamed request
 * and checks that the reply is a JSON object fitting the task's schema; if it does not, it asks
 * once more and names the fault. stream_text sends a streamed request and passes text pieces to a
 * sink as UpstreamStreamReader splits the server-sent event lines. Both build their messages
 * through messages_for and turn transport failures and HTTP statuses into fail() errors carrying
 * 502, 504 or 429. Callbacks hold a weak pointer to alive_, so replacing it in shut_down makes any
 * later answers be ignored.
 */
#include "backend/analyst/chat_completions.hpp"

#include "backend/analyst/schema.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/event_loop.hpp"
#include "net/http_client.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

namespace zv::backend::analyst {

namespace json = boost::json;

namespace {

/// A streamed line longer than this is not a chat chunk; it is dropped.
constexpr std::size_t max_line_bytes = 256 * 1024;
/// A structured answer longer than this is refused rather than parsed.
constexpr std::size_t max_answer_bytes = 2u << 20;

// Trailing slashes are stripped first, so a base of "x/v1//" and one of "x/v1" both give
// "x/v1/chat/completions".
std::string completions_url(const std::string& base) {
    std::string url = base;
    while (url.ends_with('/')) url.pop_back();
    return url + "/chat/completions";
}

// Accept asks for an event stream only when streaming; Authorization is added only when a key is
// configured, so a keyless server receives no such header.
net::Fields headers_for(const ModelSettings& s, bool stream) {
    net::Fields h{{"Content-Type", "application/json"}};
    h.emplace_back("Accept", stream ? "text/event-stream" : "application/json");
    if (!s.key.empty()) h.emplace_back("Authorization", "Bearer " + s.key);
    return h;
}

// Only a transport message beginning "Request timed out" is reported as 504; every other transport
// failure becomes 502.
Error transport_error(const Error& e) {
    if (e.message.starts_with("Request timed out")) return fail("The language model did not answer in time", 504);
    return fail("The language model service cannot be reached", 502);
}

/// The JSON object inside a model's text: the whole text, or the part inside a ``` fence.
std::string_view json_text_of(std::string_view content) {
    content = base::trim(content);
    // A fenced answer keeps only what lies between the first newline and the last fence, so
    // "```json\n{...}\n```" yields "{...}". With no newline, or with no closing fence after it,
    // the trimmed text is returned unchanged.
    if (content.starts_with("```")) {
        const auto first_line = content.find('\n');
        const auto closing = content.rfind("```");
        if (first_line != std::string_view::npos && closing != std::string_view::npos && closing > first_line)
            content = base::trim(content.substr(first_line + 1, closing - first_line - 1));
    }
    return content;
}

// Reads the first choice's message content; it gives nullopt when choices is missing, not an array
// or empty, or when that choice has no message.
std::optional<std::string> message_content(const json::value& answer) {
    const auto* choices = base::json_member(answer, "choices");
    if (!choices || !choices->is_array() || choices->as_array().empty()) return std::nullopt;
    const auto* message = base::json_member(choices->as_array()[0], "message");
    if (!message) return std::nullopt;
    return base::json_text(*message, "content");
}

}  // namespace

// 429 keeps its status and the shared rate-limit text; a refused key (401 or 403) and every other
// status are reported as 502.
Error provider_status_error(int status) {
    if (status == 429) return fail(std::string(rate_limit_message), 429);
    if (status == 401 || status == 403) return fail("The language model service refused the configured key", 502);
    return fail(fmt::format("The language model service failed (status {})", status), 502);
}

// --- Reading a streamed answer ---

std::vector<std::string> UpstreamStreamReader::feed(std::string_view bytes) {
    // Cuts the buffer at each newline and hands every complete line to line(); an unfinished tail
    // waits in buffer_ for the next call. Once [DONE] or an error sets done_, the rest of the
    // bytes, now and later, are ignored.
    std::vector<std::string> out;
    if (done_) return out;
    buffer_.append(bytes);
    std::size_t start = 0;
    for (;;) {
        const auto nl = buffer_.find('\n', start);
        if (nl == std::string::npos) break;
        line(std::string_view(buffer_).substr(start, nl - start), out);
        start = nl + 1;
        if (done_) break;
    }
    buffer_.erase(0, start);
    // An unfinished tail over the limit is discarded and counted in skipped_; the rest of that
    // line, arriving later, is then read as a line of its own.
    if (buffer_.size() > max_line_bytes) {
        log::warn("[Analyst] Dropped a streamed line of more than {} bytes", max_line_bytes);
        buffer_.clear();
        ++skipped_;
    }
    return out;
}

std::vector<std::string> UpstreamStreamReader::finish() {
    std::vector<std::string> out;
    // A last line that never got its newline is read here, unless the stream already ended.
    if (!done_ && !buffer_.empty()) line(buffer_, out);
    buffer_.clear();
    return out;
}

// Handles both "\n" and "\r\n" endings; only "data:" lines matter, and their payload is what
// follows the five-character prefix, trimmed.
void UpstreamStreamReader::line(std::string_view text, std::vector<std::string>& out) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!text.starts_with("data:")) return;  // comments, event names, retry hints, blank lines
    const std::string_view payload = base::trim(text.substr(5));
    if (payload == "[DONE]") {
        done_ = true;
        return;
    }
    boost::system::error_code ec;
    const json::value chunk = json::parse(payload, ec);
    if (ec) {
        ++skipped_;
        log::warn("[Analyst] Skipped a streamed line that is not JSON ({} bytes)", payload.size());
        return;
    }
    // An error chunk ends the stream. Its text is error.message, or the error itself when that is
    // a string, or a fixed phrase otherwise.
    if (const auto* error = base::json_member(chunk, "error")) {
        error_ = base::json_text(*error, "message")
                     .value_or(error->is_string() ? std::string(error->as_string()) : "The model reported an error");
        done_ = true;
        return;
    }
    const auto* choices = base::json_member(chunk, "choices");
    if (!choices || !choices->is_array() || choices->as_array().empty()) return;
    const auto* delta = base::json_member(choices->as_array()[0], "delta");
    if (!delta) return;
    // Chunks without text, such as an empty delta, add no piece.
    if (auto content = base::json_text(*delta, "content"); content && !content->empty()) out.push_back(*content);
}

// --- The provider ---

ChatCompletions::ChatCompletions(net::EventLoop& loop, ModelSettings settings)
    : loop_(loop),
      settings_(std::move(settings)),
      http_(std::make_unique<net::HttpClient>(loop, net::HttpClientOptions{.body_limit = max_answer_bytes})) {}

ChatCompletions::~ChatCompletions() = default;

// Replacing alive_ expires the weak pointers that pending callbacks hold, so their results are
// dropped. Resetting http_ makes later send_json and stream_text calls do nothing.
void ChatCompletions::shut_down() {
    alive_ = std::make_shared<int>(0);
    http_.reset();
}

// The order is system text (instructions, the schema demand when there is a schema, the
// no-invention rule), then the figures as a user turn, then a fixed assistant reply (only when a
// conversation follows), then the conversation's turns.
json::array ChatCompletions::messages_for(const Task& task) {
    std::string system = task.instructions;
    if (task.schema)
        system += "\n\nAnswer with one JSON object and nothing else. It must match this JSON Schema:\n" +
                  json::serialize(*task.schema);
    system += "\n\nUse only the figures given. Never invent prices or statistics; say when a figure is missing.";
    json::array messages;
    messages.push_back({{"role", "system"}, {"content", system}});
    messages.push_back(
        {{"role", "user"}, {"content", "Figures for this request (JSON):\n" + json::serialize(task.data)}});
    if (!task.conversation.empty())
        messages.push_back({{"role", "assistant"}, {"content", "Understood. I will answer from these figures."}});
    for (const auto& m : task.conversation) messages.push_back({{"role", m.role}, {"content", m.content}});
    return messages;
}

// Shared by the request callback and a possible second send. messages grows by the repair pair,
// and schema is borrowed from the task, so that schema must outlive the call to done.
struct ChatCompletions::Attempt {
    std::string function;
    const json::value* schema = nullptr;
    json::array messages;
    int round = 0;  ///< 0: first ask, 1: the repair
    std::function<void(Result<json::value>)> done;
};

void ChatCompletions::complete_json(const Task& task, std::function<void(Result<json::value>)> done) {
    auto attempt = std::make_shared<Attempt>();
    attempt->function = task.function;
    attempt->schema = task.schema;
    attempt->messages = messages_for(task);
    attempt->done = std::move(done);
    send_json(std::move(attempt));
}

void ChatCompletions::send_json(std::shared_ptr<Attempt> attempt) {
    // After shut_down, done is never called.
    if (!http_) return;
    json::object body{{"model", settings_.model},
                      {"messages", attempt->messages},
                      {"stream", false},
                      {"temperature", 0.2},
                      {"response_format", {{"type", "json_object"}}}};
    http_->request(
        {.method = "POST",
         .url = completions_url(settings_.url),
         .headers = headers_for(settings_, false),
         .body = json::serialize(body),
         .timeout = settings_.timeout},
        [this, alive = std::weak_ptr<int>(alive_), attempt](Result<net::HttpClientResponse> r) {
            // The provider outlives its client's callbacks (the client dies first).
            if (!alive.lock()) return;
            if (!r) {
                log::warn("[Analyst] {}: model request failed: {}", attempt->function, r.error().message);
                return attempt->done(transport_error(r.error()));
            }
            if (r->status < 200 || r->status >= 300) {
                log::warn("[Analyst] {}: model answered status {}", attempt->function, r->status);
                return attempt->done(provider_status_error(r->status));
            }
            boost::system::error_code ec;
            const json::value whole = json::parse(r->body, ec);
            // A body that is not JSON, or that has no first message content, fails with 502
            // without a repair round.
            const auto content = ec ? std::nullopt : message_content(whole);
            if (!content) return attempt->done(fail("The language model sent an answer without a message", 502));
            std::optional<std::string> problem;
            const json::value answer = json::parse(json_text_of(*content), ec);
            if (ec || !answer.is_object())
                problem = "the answer is not a JSON object";
            else if (attempt->schema)
                problem = schema_problem(*attempt->schema, answer);
            if (!problem) return attempt->done(answer);
            // Only one repair is tried. The unfitting text goes back as an assistant turn and the
            // problem as a user turn, and the same Attempt is resent; a second misfit fails with
            // 502 and names the problem.
            if (attempt->round == 0) {
                log::warn("[Analyst] {}: the model's answer does not fit ({}); asking once more", attempt->function,
                          *problem);
                attempt->round = 1;
                attempt->messages.push_back({{"role", "assistant"}, {"content", *content}});
                attempt->messages.push_back({{"role", "user"},
                                             {"content", "That answer does not fit the required shape: " + *problem +
                                                             ". Reply again with only the corrected JSON object."}});
                return send_json(attempt);
            }
            log::warn("[Analyst] {}: the model's repaired answer does not fit either ({})", attempt->function,
                      *problem);
            attempt->done(fail("The language model's answer did not have the expected shape: " + *problem, 502));
        });
}

StreamCancel ChatCompletions::stream_text(const Task& task, StreamSink sink) {
    if (!http_) return [] {};
    struct State {
        UpstreamStreamReader reader;
        StreamSink sink;
        bool opened = false;
        bool finished = false;
        std::string function;
    };
    // State is shared by the body handler, the completion callback and the cancel function.
    // finished guarantees the sink gets at most one of failed or ended, and nothing after cancel.
    auto state = std::make_shared<State>();
    state->sink = std::move(sink);
    state->function = task.function;
    json::object body{
        {"model", settings_.model}, {"messages", messages_for(task)}, {"stream", true}, {"temperature", 0.3}};

    // Hands on pieces until the reader reaches [DONE] or an error; true while it goes on.
    auto deliver = [](State& s, const std::vector<std::string>& pieces) {
        if (s.finished) return false;
        // opened is sent just before the first piece, so a stream that never yields text never
        // opens the sink.
        if (!pieces.empty() && !s.opened) {
            s.opened = true;
            s.sink.opened(Source::model);
        }
        for (const auto& p : pieces) {
            if (s.finished) return false;
            s.sink.delta(p);
        }
        // Returns false once the reader has seen [DONE] or an error, which makes the caller run
        // end.
        return !s.reader.done();
    };
    auto end = [](State& s) {
        if (s.finished) return;
        s.finished = true;
        // The checks run in this order: the upstream error, then no text at all, then no [DONE].
        // Two pieces followed by a closed connection, for example, report "broke off".
        if (const auto& error = s.reader.error()) {
            log::warn("[Analyst] {}: the model's stream ended with an error: {}", s.function, *error);
            return s.sink.failed(fail("The language model stopped with an error: " + *error, 502));
        }
        if (!s.opened) return s.sink.failed(fail("The language model sent an empty answer", 502));
        // A stream ends with [DONE]; one that simply stops was cut off.
        if (!s.reader.done()) return s.sink.failed(fail("the language model's answer broke off", 502));
        s.sink.ended();
    };

    const auto id =
        http_->request({.method = "POST",
                        .url = completions_url(settings_.url),
                        .headers = headers_for(settings_, true),
                        .body = json::serialize(body),
                        .timeout = settings_.timeout,
                        .on_body =
                            [state, deliver, end](std::string_view bytes) {
                                // When [DONE] arrives inside the body, end runs at once; the
                                // completion callback later returns early because finished is set.
                                if (!deliver(*state, state->reader.feed(bytes))) end(*state);
                            }},
                       [state, deliver, end, alive = std::weak_ptr<int>(alive_)](Result<net::HttpClientResponse> r) {
                           if (!alive.lock() || state->finished) return;
                           if (!r) {
                               log::warn("[Analyst] {}: model stream failed: {}", state->function, r.error().message);
                               state->finished = true;
                               return state->sink.failed(transport_error(r.error()));
                           }
                           // The status check runs only when the request completes, after any
                           // bytes the body handler has already delivered.
                           if (r->status < 200 || r->status >= 300) {
                               log::warn("[Analyst] {}: model answered status {}", state->function, r->status);
                               state->finished = true;
                               return state->sink.failed(provider_status_error(r->status));
                           }
                           (void)deliver(*state, state->reader.finish());
                           end(*state);
                       });
    // Cancelling marks the stream finished, so the sink hears nothing more. The request itself is
    // cancelled only while the provider and its client still exist.
    return [state, id, alive = std::weak_ptr<int>(alive_), this] {
        if (state->finished) return;
        state->finished = true;
        // The provider is alive while `alive` is: it owns the client that holds the call.
        if (alive.lock() && http_) http_->cancel(id);
    };
}

}  // namespace zv::backend::analyst
