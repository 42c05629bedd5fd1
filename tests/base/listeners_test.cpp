#include "base/listeners.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using zv::base::Listeners;
using zv::base::Subscription;

TEST(Listeners, CallEveryListenerUntilItsSubscriptionGoes) {
    auto list = std::make_unique<Listeners<int>>();
    std::vector<int> heard;
    Subscription first = list->add([&](int v) { heard.push_back(v); });
    Subscription second;
    // A listener that unsubscribes the next one while called: that one is not called any
    // more, not even in this round (its owner may be gone). One added meanwhile waits too.
    Subscription late;
    bool added_late = false;
    Subscription remover = list->add([&](int v) {
        heard.push_back(100 + v);
        second.reset();
        if (!added_late) late = list->add([&](int w) { heard.push_back(300 + w); });
        added_late = true;
    });
    second = list->add([&](int v) { heard.push_back(200 + v); });
    list->notify(1);
    EXPECT_EQ(heard, (std::vector<int>{1, 101}));
    heard.clear();
    list->notify(2);
    EXPECT_EQ(heard, (std::vector<int>{2, 102, 302}));
    late.reset();

    heard.clear();
    first.reset();
    list->notify(3);
    EXPECT_EQ(heard, (std::vector<int>{103}));

    // A listener may destroy the list it is called from; the round ends there.
    heard.clear();
    Subscription destroyer = list->add([&](int v) {
        heard.push_back(400 + v);
        list.reset();
    });
    Subscription after = list->add([&](int v) { heard.push_back(500 + v); });
    list->notify(4);
    EXPECT_EQ(heard, (std::vector<int>{104, 404}));

    // A subscription may outlive its list.
    remover.reset();
    after.reset();
}
