// A small chat-completions server on loopback for tests and benchmarks, on the project's own
// HTTP server and its own loop thread: each POST to /v1/chat/completions gets the next
// scripted answer (a JSON message, a status, a stream written in pieces, or silence), and
// the bodies it received are kept for the test to read.
//
//   FakeChatServer model;
//   model.push(FakeChatServer::stream(FakeChatServer::chop(FakeChatServer::sse_of({"Hel", "lo"}), 7)));
//   settings.url = model.url();
#pragma once

#include "base/clock.hpp"
#include "net/event_loop.hpp"
#include "net/http_server.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::testing {

class FakeChatServer {
public:
    struct Answer {
        enum class Kind { json, stream, hang };
        Kind kind = Kind::json;
        int status = 200;
        std::string body;                 ///< json: the whole body
        std::vector<std::string> pieces;  ///< stream: written one by one, as given
        base::Millis gap{2};              ///< stream: pause between pieces
    };

    /// A non-streamed answer whose message content is `text`.
    static Answer content(const std::string& text) {
        boost::json::object body{
            {"choices", boost::json::array{boost::json::object{
                            {"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}};
        return {.kind = Answer::Kind::json, .body = boost::json::serialize(body)};
    }
    static Answer status(int code, std::string body = R"({"error":{"message":"scripted failure"}})") {
        return {.kind = Answer::Kind::json, .status = code, .body = std::move(body)};
    }
    static Answer stream(std::vector<std::string> pieces, base::Millis gap = base::Millis(2)) {
        return {.kind = Answer::Kind::stream, .pieces = std::move(pieces), .gap = gap};
    }
    static Answer hang() { return {.kind = Answer::Kind::hang}; }

    /// The event-stream text of a streamed answer with these deltas, then [DONE].
    static std::string sse_of(const std::vector<std::string>& deltas) {
        std::string out;
        for (const auto& d : deltas) {
            boost::json::object chunk{
                {"choices", boost::json::array{boost::json::object{{"index", 0}, {"delta", {{"content", d}}}}}}};
            out += "data: " + boost::json::serialize(chunk) + "\n\n";
        }
        return out + "data: [DONE]\n\n";
    }
    /// `text` cut into pieces of `size` bytes (the last may be shorter).
    static std::vector<std::string> chop(std::string_view text, std::size_t size) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < text.size(); i += size) out.emplace_back(text.substr(i, size));
        return out;
    }

    FakeChatServer() {
        server_ = std::make_unique<net::HttpServer>(
            loop_, net::HttpServerOptions{},
            [this](const net::HttpRequest& r, net::Exchange ex) { handle(r, std::move(ex)); });
        auto port = server_->start();
        if (!port) throw std::runtime_error(port.error().message);
        port_ = *port;
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~FakeChatServer() {
        std::promise<void> stopped;
        loop_.post([&] {
            running_.clear();
            hung_.clear();
            server_->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        loop_.stop();
        thread_.join();
    }
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    void push(Answer a) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(a));
    }
    /// The bodies received so far, oldest first.
    [[nodiscard]] std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    /// Streams whose reader went away before they ended.
    [[nodiscard]] int abandoned() const { return abandoned_.load(); }
    /// Called on the server's thread right before stream piece `index` is written.
    void set_on_piece(std::function<void(std::size_t)> fn) { on_piece_ = std::move(fn); }

private:
    struct Running {
        std::unique_ptr<net::SseStream> stream;
        std::vector<std::string> pieces;
        std::size_t next = 0;
        base::Millis gap{2};
        base::Timer timer;
    };

    void handle(const net::HttpRequest& r, net::Exchange ex) {
        Answer a;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r.body);
            if (r.method != "POST" || r.path != "/v1/chat/completions") {
                a = status(404);
            } else if (script_.empty()) {
                a = status(500, R"({"error":{"message":"nothing scripted"}})");
            } else {
                a = std::move(script_.front());
                script_.pop_front();
            }
        }
        if (a.kind == Answer::Kind::hang) {
            hung_.push_back(std::make_unique<net::Exchange>(std::move(ex)));
            return;
        }
        if (a.kind == Answer::Kind::json) return ex.respond(net::HttpResponse::json(a.status, a.body));
        auto run = std::make_shared<Running>();
        run->stream = ex.start_events();
        run->stream->on_close([this] { ++abandoned_; });
        run->pieces = std::move(a.pieces);
        run->gap = a.gap;
        running_.push_back(run);
        write_next(run);
    }

    void write_next(const std::shared_ptr<Running>& run) {
        if (run->next >= run->pieces.size()) {
            run->stream->close_when_sent();
            return;
        }
        if (on_piece_) on_piece_(run->next);
        run->stream->send_raw(run->pieces[run->next++]);
        // The timer belongs to `run`, which the server keeps until it stops.
        run->timer = loop_.clock().call_after(run->gap, [this, raw = run.get()] {
            for (auto& r : running_)
                if (r.get() == raw) return write_next(r);
        });
    }

    net::EventLoop loop_;
    std::unique_ptr<net::HttpServer> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<Answer> script_;
    std::vector<std::string> requests_;
    std::vector<std::unique_ptr<net::Exchange>> hung_;
    std::vector<std::shared_ptr<Running>> running_;
    std::function<void(std::size_t)> on_piece_;
    std::atomic<int> abandoned_{0};
};

}  // namespace zv::testing
