/*
 * Runs one streamed chat request at a time. start() resets state and fetches the session; send()
 * POSTs to the backend function and passes body bytes through a ChatStreamReader; finish() reports
 * at most one outcome to on_end. Every callback holds a weak pointer and checks running_, so a
 * cancelled or finished request's bytes and completion are ignored. cancel() invalidates those
 * pointers, which also keeps a pending session lookup from sending.
 */
#include "app/ai/streamed_chat.hpp"

#include "app/ai/chat_stream.hpp"
#include "app/backend_client.hpp"
#include "app/data/invoke.hpp"
#include "base/log.hpp"
#include "net/event_loop.hpp"

#include <boost/json.hpp>

namespace zv::app::ai {

StreamedChat::StreamedChat(net::EventLoop& loop, BackendClient& backend)
    : backend_(backend), http_(std::make_unique<net::HttpClient>(loop)) {}

StreamedChat::~StreamedChat() = default;

void StreamedChat::cancel() {
    if (call_) http_->cancel(*call_);
    call_.reset();
    running_ = false;
    // Callbacks already bound (a session refresh in flight) must not start a request now.
    weak_factory_.invalidate_weak_ptrs();
}

void StreamedChat::start(ChatRequest request, ChatCallbacks callbacks) {
    // Cancelling first invalidates the previous request's callbacks, so its late bytes cannot
    // reach the new reader.
    cancel();
    callbacks_ = std::move(callbacks);
    running_ = true;
    any_text_ = false;
    // A fresh reader per request, so a previous answer's buffered bytes, done flag and source do
    // not carry over.
    reader_ = std::make_unique<ChatStreamReader>();
    // The token comes from the current session, refreshed once when there is none.
    fetch_session(backend_,
                  [weak = weak_factory_.get_weak_ptr(), request = std::move(request)](const Session* session) {
                      auto* self = weak.get();
                      if (!self) return;
                      if (!session) return self->finish(ChatOutcome::no_session);
                      self->send(request.function, request.body, request.timeout);
                  });
}

void StreamedChat::send(const std::string& function, const boost::json::value& body, base::Millis timeout) {
    net::Fields headers = backend_.auth_headers();
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Accept", "text/event-stream");
    const auto weak = weak_factory_.get_weak_ptr();
    call_ = http_->request({.method = "POST",
                            .url = backend_.config().base_url + "/functions/v1/" + function,
                            .headers = std::move(headers),
                            .body = boost::json::serialize(body),
                            .timeout = timeout,
                            .on_body =
                                [weak](std::string_view bytes) {
                                    auto* self = weak.get();
                                    // running_ is false after finish or cancel, so later bytes are
                                    // dropped.
                                    if (!self || !self->running_) return;
                                    auto out = self->reader_->feed(bytes);
                                    if (!out.text.empty()) {
                                        self->any_text_ = true;
                                        if (self->callbacks_.on_delta)
                                            self->callbacks_.on_delta(out.text, self->reader_->source() == "built-in");
                                    }
                                    // [DONE] ends the request before the connection closes, and
                                    // finish then cancels the call.
                                    if (out.done) self->finish(ChatOutcome::completed);
                                }},
                           [weak](Result<net::HttpClientResponse> r) {
                               auto* self = weak.get();
                               if (!self || !self->running_) return;
                               // The call is over, so clearing it keeps finish from cancelling it.
                               self->call_.reset();
                               if (!r) {
                                   log::error("Chat error: {}", r.error().message);
                                   return self->finish(ChatOutcome::failed);
                               }
                               // 401 and 429 get their own outcomes before the general status
                               // check.
                               if (r->status == 401) return self->finish(ChatOutcome::session_expired);
                               if (r->status == 429) return self->finish(ChatOutcome::rate_limited);
                               if (r->status < 200 || r->status >= 300) {
                                   log::error("Chat error: {}", backend_error_message(r->status, r->body));
                                   return self->finish(ChatOutcome::failed);
                               }
                               // A last line without its newline is read only now.
                               auto rest = self->reader_->finish();
                               if (!rest.text.empty()) {
                                   self->any_text_ = true;
                                   if (self->callbacks_.on_delta)
                                       self->callbacks_.on_delta(rest.text, self->reader_->source() == "built-in");
                               }
                               // A successful response with neither text nor [DONE] fails. [DONE]
                               // with no text still completes.
                               if (!self->any_text_ && !self->reader_->done()) {
                                   log::error("Chat error: the answer had no body");
                                   return self->finish(ChatOutcome::failed);
                               }
                               self->finish(ChatOutcome::completed);
                           });
}

void StreamedChat::finish(ChatOutcome outcome) {
    // running_ makes a second finish a no-op, so on_end runs at most once per request.
    if (!running_) return;
    running_ = false;
    if (call_) {
        // [DONE] came before the connection ended; the rest of the stream is not needed.
        http_->cancel(*call_);
        call_.reset();
    }
    // on_end is copied first, so the function stays alive if it starts another request, which
    // replaces callbacks_.
    if (auto on_end = callbacks_.on_end) on_end(outcome);
}

}  // namespace zv::app::ai
