#include "backend/analyst/analyst.hpp"

#include "backend/analyst/chat_completions.hpp"
#include "backend/analyst/schema.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

namespace zv::backend::analyst {

namespace json = boost::json;

std::string_view source_name(Source source) { return source == Source::model ? "model" : "built-in"; }

std::vector<std::string> built_in_pieces(std::string_view text) {
    // One piece per sentence (ending at ". " or a line break), so that a page shows the answer
    // growing the way a model's answer grows.
    std::vector<std::string> pieces;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        current.push_back(text[i]);
        const bool sentence_end =
            (text[i] == '.' || text[i] == '?' || text[i] == '!') && i + 1 < text.size() && text[i + 1] == ' ';
        if (text[i] == '\n' || sentence_end) {
            if (sentence_end) current.push_back(text[++i]);
            // A blank line travels with the line before it.
            if (current == "\n" && !pieces.empty())
                pieces.back() += current;
            else
                pieces.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    pieces.push_back("\n\n" + std::string(built_in_stream_note));
    return pieces;
}

AnalystService::AnalystService(net::EventLoop& loop, ModelSettings model) {
    if (model.configured()) model_ = std::make_unique<ChatCompletions>(loop, std::move(model));
}

AnalystService::~AnalystService() = default;

bool AnalystService::uses_model() const { return model_ != nullptr; }

void AnalystService::shut_down() {
    if (model_) model_->shut_down();
}

void AnalystService::answer(Task task, std::function<void(Result<json::value>, Source)> done) {
    if (model_ && task.schema) {
        return model_->complete_json(
            task, [done = std::move(done)](Result<json::value> r) { done(std::move(r), Source::model); });
    }
    json::value answer = task.built_in ? task.built_in() : json::value(nullptr);
    // The built-in writers are ours; one that breaks its own schema is a bug worth a log line.
    if (task.schema)
        if (auto problem = schema_problem(*task.schema, answer))
            log::error("[Analyst] {}: the built-in answer does not fit its schema: {}", task.function, *problem);
    done(std::move(answer), Source::built_in);
}

StreamCancel AnalystService::stream(Task task, StreamSink sink) {
    if (model_) return model_->stream_text(task, std::move(sink));
    const std::string text = task.built_in_text ? task.built_in_text() : std::string();
    sink.opened(Source::built_in);
    for (const auto& piece : built_in_pieces(text)) sink.delta(piece);
    sink.ended();
    return [] {};
}

}  // namespace zv::backend::analyst
