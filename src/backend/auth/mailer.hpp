// Account mail (confirmation, sign-in link, password reset). With an SMTP relay configured,
// mail goes out through it on a worker thread; without one, each message is written to
// `<data_dir>/outbox/<time>-<random>.eml` (owner-only) so local sign-in works offline.
// Messages carry sign-in links, which are credentials: only the address and the outcome are
// ever logged, never the text.
//
//   Mailer mailer(data_dir / "outbox", options.smtp);
//   auto sent = mailer.send({.to = "ann@example.com", .subject = "Your sign-in link", .text = body}, clock.now());
#pragma once

#include "backend/service.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zv::backend {

struct Mail {
    std::string to;  ///< a checked address (no line breaks)
    std::string subject;
    std::string text;  ///< plain text, lines separated by "\n"
};

/// The whole message as sent: headers, a blank line, the text with CRLF line ends.
[[nodiscard]] std::string format_mail(const Mail& mail, std::string_view from, base::WallTime now,
                                      std::string_view message_id);

class Mailer {
public:
    /// Most messages waiting for the relay; more are refused rather than queued.
    static constexpr std::size_t max_queued = 256;

    Mailer(std::filesystem::path outbox, std::optional<SmtpOptions> smtp);
    /// Waits for a message being sent (a slow relay is cut off); unsent queued ones are dropped.
    ~Mailer();
    Mailer(const Mailer&) = delete;
    Mailer& operator=(const Mailer&) = delete;

    /// Writes the message to the outbox, or queues it for the relay. Errors say why not.
    [[nodiscard]] Result<void> send(const Mail& mail, base::WallTime now);

private:
    void run_worker();
    [[nodiscard]] Result<void> write_to_outbox(const Mail& mail, base::WallTime now);

    std::filesystem::path outbox_;
    std::optional<SmtpOptions> smtp_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::string>> queue_;  // (recipient, message)
    bool stopping_ = false;
    std::atomic<bool> abort_{false};  // read by the worker's transfer, without the mutex
    std::thread worker_;
};

}  // namespace zv::backend
