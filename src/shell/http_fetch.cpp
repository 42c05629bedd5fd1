/*
 * Downloads one http(s) address with libcurl into a sink that is either a string or an owner-only
 * file. perform configures a single easy handle from FetchLimits. Each chunk goes through on_data,
 * which enforces the byte limit before the sink sees it, while on_progress polls the cancel flag.
 * perform then turns the curl result code into one failure message. The Transfer shared by both
 * callbacks lives on the caller's stack for the duration of the call.
 */
#include "shell/http_fetch.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace zv::shell {

namespace {

constexpr long max_redirects = 5;
constexpr char allowed_protocols[] = "http,https";

void global_init() {
    // call_once makes the process-wide libcurl setup run exactly once, even when several threads
    // start downloads at the same time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Both callbacks reach this through curl's user pointer. limits is a reference, so the FetchLimits
// must outlive the transfer.
struct Transfer {
    const FetchLimits& limits;
    std::size_t received = 0;
    bool too_large = false;
    std::function<bool(const char*, std::size_t)> sink;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The limit is checked before the sink runs, so no more than max_bytes ever reach it: with
    // max_bytes 1024 and 1000 already received, a 100-byte chunk is refused.
    if (t.received + n > t.limits.max_bytes) {
        t.too_large = true;
        return 0;  // Ends the transfer with CURLE_WRITE_ERROR.
    }
    t.received += n;
    // A failing sink also stops the transfer, and that failure surfaces through the generic error
    // message at the end of perform.
    return t.sink(data, n) ? n : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& t = *static_cast<Transfer*>(user);
    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; a null cancel pointer
    // means the transfer is never cancelled.
    return t.limits.cancel && t.limits.cancel->load() ? 1 : 0;
}

Result<void> perform(const std::string& url, Transfer& t) {
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail("Cannot start a download");
    CURL* c = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, allowed_protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, allowed_protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    // Turns HTTP status 400 and above into CURLE_HTTP_RETURNED_ERROR, which is handled below.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Stops libcurl from using signals for its timeouts, which matters when it runs off the main
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t.limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.limits.stall_timeout.count()));
    // Lets libcurl refuse early when the server announces a larger size; on_data still bounds
    // bodies whose length is not announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Zorvane updater");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Without this, the progress callback is never called and the cancel flag would go unchecked.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return {};
    // too_large is tested first because a size overrun caught in on_data shows up as a write
    // error, not as a size code.
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return fail(fmt::format("{} is larger than {} bytes", url, t.limits.max_bytes));
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("Download cancelled");
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // The HTTP status goes with the failure as its second value.
        return fail(fmt::format("{} answered HTTP {}", url, status), static_cast<int>(status));
    }
    // Prefers libcurl's specific message from the error buffer and falls back to the generic text
    // for the result code.
    return fail(fmt::format("{}: {}", url, *error ? error : curl_easy_strerror(rc)));
}

}  // namespace

Result<std::string> fetch_text(const std::string& url, const FetchLimits& limits) {
    std::string body;
    Transfer t{.limits = limits, .sink = [&body](const char* d, std::size_t n) {
                   body.append(d, n);
                   return true;
               }};
    if (auto done = perform(url, t); !done) return done.error();
    return body;
}

Result<void> fetch_to_file(const std::string& url, const std::filesystem::path& file, const FetchLimits& limits) {
    // O_TRUNC empties any existing file; the 0600 mode applies only when the file is created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("Cannot write " + file.string());
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(::fdopen(fd, "wb"), &std::fclose);
    if (!out) {
        ::close(fd);
        return fail("Cannot write " + file.string());
    }
    Transfer t{.limits = limits,
               .sink = [&out](const char* d, std::size_t n) { return std::fwrite(d, 1, n, out.get()) == n; }};
    auto done = perform(url, t);
    // release hands the FILE to fclose so the unique_ptr does not close it a second time. fclose
    // flushes buffered writes, and a failed flush is reported as a write error even after a good
    // download.
    const bool closed = std::fclose(out.release()) == 0;
    if (done && !closed) done = fail("Cannot write " + file.string());
    if (!done) {
        std::error_code ec;
        // Removes the partial file on any failure, including a file that existed before the call;
        // the error_code keeps a failed removal from throwing.
        std::filesystem::remove(file, ec);
    }
    return done;
}

}  // namespace zv::shell
