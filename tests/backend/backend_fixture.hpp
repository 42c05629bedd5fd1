// A real backend on loopback for tests: its own temporary data folder, started and stopped
// with the test, and a blocking client that sends the public key.
#pragma once

#include "backend/backend.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::testing {

class BackendFixture {
public:
    explicit BackendFixture(backend::BackendOptions options = {}) {
        options.data_dir = dir_.path() / "backend";
        server_ = std::make_unique<backend::Backend>(std::move(options));
    }
    /// Registers functions etc. before start().
    backend::Backend& server() { return *server_; }
    void start() {
        auto r = server_->start();
        ASSERT_TRUE(r) << r.error().message;
    }
    const std::filesystem::path& dir() const { return dir_.path(); }

    /// A request with the public key (and a bearer token when given).
    SimpleResponse call(const std::string& method, const std::string& target, const std::string& body = {},
                        const std::string& bearer = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpClient c(server_->port());
        headers.emplace_back("apikey", server_->anon_key());
        if (!bearer.empty()) headers.emplace_back("Authorization", "Bearer " + bearer);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return c.request(method, target, headers, body);
    }
    static boost::json::value json(const SimpleResponse& r) {
        boost::system::error_code ec;
        auto v = boost::json::parse(r.body, ec);
        return ec ? boost::json::value(nullptr) : v;
    }

    /// The mails written to the outbox (no mail relay configured), oldest name first.
    std::vector<std::filesystem::path> outbox() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "backend" / "outbox", ec))
            files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    /// The sign-in link in a mail, as a request target on the backend ("/auth/v1/verify?...").
    std::string link_target(const std::string& mail) const {
        const std::string base = server_->base_url();
        const auto at = mail.find(base + "/auth/v1/verify?");
        EXPECT_NE(at, std::string::npos) << mail;
        if (at == std::string::npos) return {};
        const auto end = mail.find_first_of("\r\n", at);
        return mail.substr(at + base.size(), end - at - base.size());
    }

private:
    TempDir dir_;
    std::unique_ptr<backend::Backend> server_;
};

}  // namespace zv::testing
