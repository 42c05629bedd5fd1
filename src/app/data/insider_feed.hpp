// The insider-trade feed loader: the latest insider trades across the market from
// fetch-global-insider-trades, shared for a minute between every panel that asks for the
// same number of trades (request deduplicator key "global-insider-feed:<limit>").
//
//   auto feed = use_global_insider_feed(view, {.limit = 50}, [&] { view.refresh("insiders"); });
//   feed->refresh();   // forgets the shared result and fetches again
#pragma once

#include "app/data/macro_loaders.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zv::app {

class DataServices;
class View;

struct InsiderFeedOptions {
    int limit = 100;
    bool enabled = true;
};

class GlobalInsiderFeed : public std::enable_shared_from_this<GlobalInsiderFeed> {
public:
    [[nodiscard]] static std::shared_ptr<GlobalInsiderFeed> create(DataServices& data, InsiderFeedOptions options,
                                                                   std::function<void()> on_change);
    /// Fetches once when enabled.
    void start();
    /// Drops answers still on their way.
    void stop();
    /// Forgets the shared result and fetches again.
    void refresh();

    /// `data` is the answer (`trades`, `cached`, `fetchedAt`); `error` the failure text.
    [[nodiscard]] const LoaderState& state() const { return state_; }
    [[nodiscard]] std::string key() const;

private:
    GlobalInsiderFeed(DataServices& data, InsiderFeedOptions options, std::function<void()> on_change);
    void fetch();

    DataServices& data_;
    InsiderFeedOptions options_;
    std::function<void()> on_change_;
    LoaderState state_;
    std::uint64_t generation_ = 0;
};

[[nodiscard]] std::shared_ptr<GlobalInsiderFeed> use_global_insider_feed(View& view, InsiderFeedOptions options,
                                                                         std::function<void()> on_change);

}  // namespace zv::app
