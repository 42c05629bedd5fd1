#include "pages/crypto/bitcoin_section.hpp"

#include "app/ui/html.hpp"
#include "app/ui/view.hpp"

namespace zv::pages::crypto {

struct BitcoinSection::Impl {
    std::function<MarketFeedView()> feed;
    app::View* view = nullptr;
};

BitcoinSection::BitcoinSection(std::function<MarketFeedView()> feed) : impl_(std::make_unique<Impl>()) {
    impl_->feed = std::move(feed);
}

BitcoinSection::~BitcoinSection() = default;

void BitcoinSection::start(app::View& view) {
    impl_->view = &view;
    for (std::string_view name : {bitcoin_panels::liquidations, bitcoin_panels::cycle, bitcoin_panels::sentiment,
                                  bitcoin_panels::chat, bitcoin_panels::news, bitcoin_panels::treasuries})
        view.panel(std::string(name), [] { return app::el("div", {{"class", "card"}}); });
}

void BitcoinSection::pair_changed() {}

void BitcoinSection::market_changed() {}

}  // namespace zv::pages::crypto
