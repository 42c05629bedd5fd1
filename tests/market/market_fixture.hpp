// A real backend on loopback with the demo market on it, a signed-in user, and helpers to
// call functions and read JSON answers by path.
#pragma once

#include "backend/backend.hpp"
#include "backend/backend_fixture.hpp"
#include "market/demo/demo_market.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace zv::testing {

/// Tuesday 2026-03-10 15:00Z: 11:00 in New York, regular session.
inline market::TimeMs market_test_time() {
    using namespace date;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (sys_days{2026_y / March / 10} + std::chrono::hours(15)).time_since_epoch())
        .count();
}

class MarketFixture {
public:
    enum class Publisher { off, on };
    explicit MarketFixture(market::DemoOptions options = {}, Publisher publisher = Publisher::off) {
        if (!options.now) options.now = [] { return market_test_time(); };
        options.start_publisher = publisher == Publisher::on;
        demo_ = std::make_unique<market::DemoMarket>(backend_.server(), std::move(options));
        backend_.start();
        auto started = demo_->start();
        EXPECT_TRUE(started) << (started ? "" : started.error().message);
    }
    ~MarketFixture() { demo_->stop(); }

    backend::Backend& server() { return backend_.server(); }
    market::DemoMarket& demo() { return *demo_; }
    BackendFixture& backend() { return backend_; }

    /// Signs a new user up once and returns the access token.
    const std::string& token() {
        if (token_.empty()) {
            const auto r = backend_.call("POST", "/auth/v1/signup",
                                         R"({"email":"trader@example.com","password":"correct-horse-battery-9"})");
            EXPECT_EQ(r.status, 200) << r.body;
            token_ = std::string(BackendFixture::json(r).at("access_token").as_string());
        }
        return token_;
    }

    /// POSTs to functions/v1/<name> as the signed-in user (or anonymously).
    SimpleResponse call(const std::string& name, const std::string& body = {}, bool signed_in = true) {
        return backend_.call("POST", "/functions/v1/" + name, body, signed_in ? token() : std::string{});
    }

private:
    BackendFixture backend_;
    std::unique_ptr<market::DemoMarket> demo_;
    std::string token_;
};

/// The value at a dotted path ("data.metrics.stressLevel", "metrics.0.key"), or nullptr.
inline const boost::json::value* at_path(const boost::json::value& root, std::string_view path) {
    const boost::json::value* v = &root;
    while (!path.empty()) {
        const auto dot = path.find('.');
        const std::string_view part = path.substr(0, dot);
        if (v->is_object()) {
            v = v->as_object().if_contains(part);
        } else if (v->is_array()) {
            const std::size_t i = std::stoul(std::string(part));
            v = i < v->as_array().size() ? &v->as_array()[i] : nullptr;
        } else {
            return nullptr;
        }
        if (!v) return nullptr;
        path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    }
    return v;
}

/// A finite number at `path`.
inline ::testing::AssertionResult finite_at(const boost::json::value& root, std::string_view path) {
    const auto* v = at_path(root, path);
    if (!v) return ::testing::AssertionFailure() << path << " is missing";
    if (!v->is_number())
        return ::testing::AssertionFailure() << path << " is not a number: " << boost::json::serialize(*v);
    if (!std::isfinite(v->to_number<double>())) return ::testing::AssertionFailure() << path << " is not finite";
    return ::testing::AssertionSuccess();
}

inline double number_at(const boost::json::value& root, std::string_view path) {
    const auto* v = at_path(root, path);
    return v && v->is_number() ? v->to_number<double>() : std::nan("");
}

}  // namespace zv::testing
