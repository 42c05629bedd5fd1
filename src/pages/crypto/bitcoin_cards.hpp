// The bitcoin cards' render functions, each fed a prepared model: liquidations, the 4-year
// cycle, the sentiment dial, news and sentiment, and the treasuries table (the chat is the
// shared AI chat panel). No I/O and no clock: the section builds the models.
//
//   Html card = render_liquidations(liquidations_model(feed, local_hour));
//   Html table = render_treasuries({.rows = rows, .entity_filter = "micro", .filter_url = url});
#pragma once

#include "analytics/crypto/bitcoin.hpp"
#include "app/crypto/bitcoin_cycle.hpp"
#include "app/crypto/bitcoin_feeds.hpp"
#include "app/ui/html.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::pages::crypto {

struct MarketFeedView;

/// The chat's symbol for a pair: the quote "USDT" (else "USD") taken off its end, upper case.
[[nodiscard]] std::string chat_symbol(std::string_view pair);
[[nodiscard]] std::string chat_greeting(std::string_view symbol);
[[nodiscard]] std::string chat_placeholder(std::string_view symbol);

// --- Liquidations ---

enum class FeedChip { websocket, delayed, rest_polling };

struct LiquidationsModel {
    bool skeleton = false;  ///< neither a liquidation state nor a ticker yet
    FeedChip chip = FeedChip::rest_polling;
    bool demo = true;  ///< the exchange is the demo market's
    std::optional<analytics::crypto::LiquidationReading> reading;
    double long_24h = 0;
    double short_24h = 0;
    std::vector<analytics::crypto::HourlyLiquidationRow> hourly;
    std::vector<analytics::crypto::LiquidationRecord> recent;  ///< the first 10
};

[[nodiscard]] LiquidationsModel liquidations_model(const MarketFeedView& feed,
                                                   const analytics::crypto::LocalHourOf& local_hour);
[[nodiscard]] app::Html render_liquidations(const LiquidationsModel& m);

// --- The 4-year cycle ---

struct CycleCardModel {
    bool loading = true;
    std::vector<analytics::crypto::WeeklyRow> rows;
    app::CycleSource source = app::CycleSource::none;
    std::optional<std::int64_t> updated_ms;
    bool demo = false;
    analytics::crypto::Date today;
};

[[nodiscard]] app::Html render_cycle(const CycleCardModel& m);

// --- Sentiment dial ---

struct SentimentModel {
    app::BtcSentimentState state;
    bool demo = false;  ///< the figures are the demo market's
    std::string refresh_url;
};

[[nodiscard]] app::Html render_sentiment(const SentimentModel& m);

// --- News & Sentiment ---

struct NewsModel {
    app::BtcNewsState state;
    bool demo = false;
};

[[nodiscard]] app::Html render_news(const NewsModel& m);

// --- Treasuries ---

struct TreasuriesModel {
    app::TreasuriesState state;
    bool demo = false;
    std::string entity_filter;
    std::string type_filter;
    std::string filter_url;
};

/// The rows the two filters let through: entity in the name or ticker, type in the type
/// (case-insensitive substrings; an empty filter lets everything through).
[[nodiscard]] std::vector<app::TreasuryRow> filter_treasuries(const std::vector<app::TreasuryRow>& rows,
                                                              std::string_view entity, std::string_view type);
[[nodiscard]] app::Html render_treasuries(const TreasuriesModel& m);

}  // namespace zv::pages::crypto
