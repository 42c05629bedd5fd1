/*
 * Checks WeakPtrFactory. A callback holding a weak pointer reaches its owner only while the owner
 * lives and until invalidate_weak_ptrs is called. Weak pointers handed out after that call work
 * again, and a default-constructed WeakPtr tests false.
 */
#include "base/weak_ptr.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

struct Owner {
    int answers = 0;
    std::function<void()> callback() {
        // The lambda captures only the weak pointer and never this. A queued call made after the
        // owner is destroyed therefore finds get() null and does nothing.
        return [weak = factory.get_weak_ptr()] {
            if (auto* self = weak.get()) ++self->answers;
        };
    }
    zv::base::WeakPtrFactory<Owner> factory{this};
};

}  // namespace

TEST(WeakPtr, CallbacksReachTheOwnerOnlyWhileItLives) {
    std::vector<std::function<void()>> pending;
    auto owner = std::make_unique<Owner>();
    pending.push_back(owner->callback());
    pending.push_back(owner->callback());
    pending[0]();
    EXPECT_EQ(owner->answers, 1);

    const auto weak = owner->factory.get_weak_ptr();
    EXPECT_TRUE(weak);
    owner.reset();
    EXPECT_FALSE(weak);
    EXPECT_EQ(weak.get(), nullptr);
    pending[1]();  // must not touch the destroyed owner (ASan/valgrind would see it)
}

TEST(WeakPtr, InvalidateCancelsOutstandingPointersButNotNewOnes) {
    Owner owner;
    auto before = owner.callback();
    owner.factory.invalidate_weak_ptrs();
    auto after = owner.callback();
    before();
    EXPECT_EQ(owner.answers, 0);
    after();
    EXPECT_EQ(owner.answers, 1);
    EXPECT_FALSE(zv::base::WeakPtr<Owner>{});
}
