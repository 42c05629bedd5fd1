#include "app/backend_client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using zv::app::Listeners;
using zv::app::Subscription;

TEST(Listeners, CallEveryListenerUntilItsSubscriptionGoes) {
    auto list = std::make_unique<Listeners<int>>();
    std::vector<int> heard;
    Subscription first = list->add([&](int v) { heard.push_back(v); });
    Subscription second;
    // A listener that unsubscribes the other while called: this round still calls both.
    Subscription remover = list->add([&](int v) {
        heard.push_back(100 + v);
        second.reset();
    });
    second = list->add([&](int v) { heard.push_back(200 + v); });
    list->notify(1);
    EXPECT_EQ(heard, (std::vector<int>{1, 101, 201}));

    heard.clear();
    first.reset();
    list->notify(2);
    EXPECT_EQ(heard, (std::vector<int>{102}));

    // A subscription may outlive its list.
    list.reset();
    remover.reset();
}
