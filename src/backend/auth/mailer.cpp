/*
 * Delivers account mail in one of two ways. Without SMTP options, each message is written as an
 * owner-only .eml file in the outbox folder. With them, send formats the message on the caller's
 * thread and queues the pair of recipient and message under mutex_. A single worker thread,
 * started on the first send, pops one item at a time and delivers it through libcurl. The
 * destructor sets stopping_ and abort_, drops the queue, wakes the worker and joins it; abort_ is
 * polled by libcurl's progress callback to cut short a transfer already running.
 */
#include "backend/auth/mailer.hpp"

#include "base/log.hpp"
#include "base/random.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace zv::backend {

namespace {

constexpr std::string_view default_from = "Zorvane <no-reply@localhost>";
// Seconds passed to CURLOPT_CONNECTTIMEOUT and CURLOPT_TIMEOUT: 10 to connect, 30 for the whole
// transfer.
constexpr long smtp_connect_timeout_s = 10;
constexpr long smtp_total_timeout_s = 30;

// "Name <addr@host>" -> "addr@host"; a bare address stays as it is.
std::string bare_address(std::string_view from) {
    // rfind picks the last angle pair; if '>' comes before '<', or either one is missing, the
    // input is returned whole.
    const auto open = from.rfind('<');
    const auto close = from.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        return std::string(from.substr(open + 1, close - open - 1));
    return std::string(from);
}

std::string rfc5322_date(base::WallTime now) {
    // The clock's count is divided by 1000 to get whole seconds, so any fraction is dropped.
    std::time_t secs = static_cast<std::time_t>(now.time_since_epoch().count() / 1000);
    std::tm tm{};
    // gmtime_r gives UTC, which matches the fixed +0000 zone; the day and month names come from
    // the fixed English tables rather than the locale.
    gmtime_r(&secs, &tm);
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Produces the shape "Day, DD Mon YYYY hh:mm:ss +0000", with zero-padded numbers.
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// One upload of a message to libcurl, in the pieces it asks for.
struct Upload {
    // A view of the worker's queued message, which stays alive until curl_easy_perform returns.
    std::string_view data;
    std::size_t offset = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    // libcurl calls this repeatedly, and a return of 0 ends the upload: a 10000-byte message with
    // 4096-byte requests gives 4096, 4096, 1808, then 0.
    const std::size_t n = std::min(size * count, up->data.size() - up->offset);
    std::memcpy(buffer, up->data.data() + up->offset, n);
    up->offset += n;
    return n;
}

// Cuts a transfer short when the mailer is being destroyed.
int abort_when_stopping(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Any nonzero return from a transfer-progress callback makes libcurl abort the transfer.
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

void init_curl_once() {
    // A function-local static is initialized once even if several threads reach it, so
    // curl_global_init runs only once per process.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

}  // namespace

// Header values are used as given; in the body each "\n" becomes CRLF and any "\r" is dropped, so
// "a\r\nb" becomes "a\r\nb\r\n".
std::string format_mail(const Mail& mail, std::string_view from, base::WallTime now, std::string_view message_id) {
    std::string out;
    out += "Date: " + rfc5322_date(now) + "\r\n";
    out += "From: " + std::string(from) + "\r\n";
    out += "To: " + mail.to + "\r\n";
    out += "Subject: " + mail.subject + "\r\n";
    out += "Message-ID: <" + std::string(message_id) + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    out += "\r\n";
    for (char c : mail.text) {
        if (c == '\n')
            out += "\r\n";
        else if (c != '\r')
            out += c;
    }
    // With empty text nothing is added, because the blank separator line already ends in CRLF.
    if (!out.ends_with("\r\n")) out += "\r\n";
    return out;
}

// No thread is started here; send starts the worker the first time it queues a message.
Mailer::Mailer(std::filesystem::path outbox, std::optional<SmtpOptions> smtp)
    : outbox_(std::move(outbox)), smtp_(std::move(smtp)) {}

// Once stopping_ is set, the worker never takes another item. join waits for any transfer in
// progress, which abort_ ends at its next progress callback.
Mailer::~Mailer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        abort_ = true;
        if (!queue_.empty()) log::warn("[Auth] {} queued mail(s) dropped at shutdown", queue_.size());
        queue_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Message-ID is a random token followed by @ and the relay host, or localhost when no host is set.
Result<void> Mailer::send(const Mail& mail, base::WallTime now) {
    if (!smtp_) return write_to_outbox(mail, now);
    const std::string from = smtp_->from.empty() ? std::string(default_from) : smtp_->from;
    const std::string message_id = base::secure_token(12) + "@" + (smtp_->host.empty() ? "localhost" : smtp_->host);
    std::string message = format_mail(mail, from, now, message_id);
    {
        std::lock_guard lock(mutex_);
        // At 256 waiting messages the mail is refused with 503 and over_email_send_rate_limit
        // instead of being queued.
        if (queue_.size() >= max_queued)
            return fail("Too many mails are waiting for the relay", 503, "over_email_send_rate_limit");
        queue_.emplace_back(mail.to, std::move(message));
        // The check and the start happen under the lock, and the thread stays joinable until the
        // destructor, so at most one worker ever exists.
        if (!worker_.joinable()) worker_ = std::thread([this] { run_worker(); });
    }
    wake_.notify_one();
    return {};
}

// Each call creates the folder if needed and narrows it to 0700. The file name is the clock count
// plus a random token, and O_EXCL makes a clashing name fail instead of overwriting a file.
Result<void> Mailer::write_to_outbox(const Mail& mail, base::WallTime now) {
    std::error_code ec;
    std::filesystem::create_directories(outbox_, ec);
    if (ec) return fail("Cannot create the outbox folder: " + ec.message(), 500);
    ::chmod(outbox_.c_str(), 0700);
    const std::string name = fmt::format("{}-{}.eml", now.time_since_epoch().count(), base::secure_token(4));
    const std::string message = format_mail(mail, default_from, now, base::secure_token(12) + "@localhost");
    const auto path = outbox_ / name;
    // Created owner-only from the start: the message holds a sign-in link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Cannot write to the outbox folder", 500);
    std::size_t written = 0;
    // Partial writes are continued; an error or a zero-byte write stops the loop, and the size
    // check below then reports failure.
    while (written < message.size()) {
        const ssize_t n = ::write(fd, message.data() + written, message.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (written != message.size()) return fail("Cannot write to the outbox folder", 500);
    log::info("[Auth] Mail to {} written to outbox/{}", mail.to, name);
    return {};
}

// Runs on the worker thread only, which send starts only when smtp_ is set, so dereferencing smtp_
// below is valid.
void Mailer::run_worker() {
    init_curl_once();
    for (;;) {
        std::pair<std::string, std::string> item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Leaves at once on shutdown even if items remain; the destructor has already cleared
            // them.
            if (stopping_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        const auto& [to, message] = item;
        // Without a handle this message is dropped and the loop moves on to the next one.
        CURL* curl = curl_easy_init();
        if (!curl) {
            log::error("[Auth] Mail to {} not sent: cannot start the mail client", to);
            continue;
        }
        const SmtpOptions& o = *smtp_;
        const std::string url =
            fmt::format("{}://{}:{}", o.security == SmtpOptions::Security::tls ? "smtps" : "smtp", o.host, o.port);
        const std::string from = "<" + bare_address(o.from.empty() ? default_from : std::string_view(o.from)) + ">";
        curl_slist* recipients = curl_slist_append(nullptr, ("<" + to + ">").c_str());
        Upload upload{.data = message};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Limits libcurl to the two SMTP schemes for this transfer.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        if (o.security == SmtpOptions::Security::starttls)
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        if (!o.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, o.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, o.password.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters in a
        // multi-threaded process.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, smtp_connect_timeout_s);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, smtp_total_timeout_s);
        // Progress callbacks must be switched on, or abort_when_stopping is never called.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopping);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort_);
        const CURLcode rc = curl_easy_perform(curl);
        // Freed only after perform returns, since libcurl reads recipients and upload during the
        // transfer.
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        // Only the address and libcurl's reason: the message itself holds a sign-in link.
        if (rc == CURLE_OK)
            log::info("[Auth] Mail to {} sent through {}:{}", to, o.host, o.port);
        else
            log::error("[Auth] Mail to {} not sent through {}:{}: {}", to, o.host, o.port, curl_easy_strerror(rc));
    }
}

}  // namespace zv::backend
