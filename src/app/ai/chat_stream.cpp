/*
 * Reads a server-sent event stream of chat chunks incrementally. feed() buffers bytes, hands each
 * complete line to read_line() and keeps the unfinished tail; finish() reads what remains once.
 * read_line() appends answer text to the Output, keeps the latest source and sets done_ on [DONE],
 * after which no line is read.
 */
#include "app/ai/chat_stream.hpp"

#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

namespace zv::app::ai {

namespace {
/// A line longer than this cannot be a chat chunk; it is dropped rather than held forever.
constexpr std::size_t max_line_bytes = 256 * 1024;
}  // namespace

ChatStreamReader::Output ChatStreamReader::feed(std::string_view bytes) {
    Output out;
    if (done_) return out;
    buffer_.append(bytes);
    // Step 1: read every complete line; step 2: keep the incomplete rest for the next bytes.
    std::size_t start = 0;
    // For "data: {..}\ndata: {" the first line is read and "data: {" waits. Lines after [DONE] are
    // discarded with the buffer.
    while (!done_) {
        const auto nl = buffer_.find('\n', start);
        if (nl == std::string::npos) break;
        read_line(std::string_view(buffer_).substr(start, nl - start), out);
        start = nl + 1;
    }
    buffer_.erase(0, done_ ? buffer_.size() : start);
    // Only an unfinished line is left here, so an oversized one is dropped and counted as skipped.
    if (buffer_.size() > max_line_bytes) {
        log::warn("Chat stream: dropped a line of more than {} bytes", max_line_bytes);
        buffer_.clear();
        ++skipped_;
    }
    return out;
}

ChatStreamReader::Output ChatStreamReader::finish() {
    Output out;
    std::string rest = std::move(buffer_);
    buffer_.clear();
    std::size_t start = 0;
    while (!done_ && start < rest.size()) {
        auto nl = rest.find('\n', start);
        if (nl == std::string::npos) nl = rest.size();
        read_line(std::string_view(rest).substr(start, nl - start), out);
        start = nl + 1;
    }
    // True also when [DONE] came in an earlier feed.
    out.done = done_;
    return out;
}

void ChatStreamReader::read_line(std::string_view line, Output& out) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Comments (":"), blank lines, event names and retry hints carry no text.
    if (!line.starts_with("data: ")) return;
    // 6 is the length of "data: ", so "data:" without the space is ignored.
    const std::string_view payload = base::trim(line.substr(6));
    if (payload == "[DONE]") {
        done_ = true;
        out.done = true;
        return;
    }
    boost::system::error_code ec;
    const boost::json::value chunk = boost::json::parse(payload, ec);
    if (ec) {
        ++skipped_;
        log::warn("Chat stream: skipped a line that is not JSON ({} bytes)", payload.size());
        return;
    }
    // A chunk without source leaves the last one named in place.
    if (auto source = base::json_text(chunk, "source")) source_ = std::move(source);
    const auto* choices = base::json_member(chunk, "choices");
    // A chunk lacking choices[0].delta.content adds no text but is not counted as skipped.
    if (!choices || !choices->is_array() || choices->as_array().empty()) return;
    const auto* delta = base::json_member(choices->as_array()[0], "delta");
    if (!delta) return;
    if (auto content = base::json_text(*delta, "content")) out.text += *content;
}

}  // namespace zv::app::ai
