// Change listeners: a list that owners notify and a Subscription handle that removes its
// listener when it goes. Rounds are safe against listeners that subscribe, unsubscribe or
// destroy the list while they are called.
//
//   base::Listeners<int> changed;
//   base::Subscription sub = changed.add([](int n) { use(n); });
//   changed.notify(3);   // calls the listener; sub.reset() or its destruction removes it
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace zv::base {

/// Removes its listener when destroyed.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::move(o.cancel_)) { o.cancel_ = nullptr; }
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::move(o.cancel_);
            o.cancel_ = nullptr;
        }
        return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }

private:
    std::function<void()> cancel_;
};

/// A list of change listeners: add() answers the Subscription that removes its listener (it
/// may outlive the list), notify() calls each one. A listener may subscribe or unsubscribe
/// (itself or others) while it is called: the round in progress calls the listeners it
/// started with that are still subscribed, since a removed one's owner may be gone. The list
/// itself may go away during a round, which then ends.
template <class... Args>
class Listeners {
public:
    [[nodiscard]] Subscription add(std::function<void(Args...)> fn) {
        const auto id = next_id_++;
        fns_->emplace(id, std::move(fn));
        std::weak_ptr<Map> weak = fns_;
        return Subscription([weak, id] {
            if (auto fns = weak.lock()) fns->erase(id);
        });
    }
    void notify(const Args&... args) const {
        const std::weak_ptr<Map> weak = fns_;
        std::vector<std::uint64_t> ids;
        ids.reserve(fns_->size());
        for (const auto& entry : *fns_) ids.push_back(entry.first);
        for (const auto id : ids) {
            const auto fns = weak.lock();
            if (!fns) return;
            const auto it = fns->find(id);
            if (it == fns->end()) continue;
            const auto fn = it->second;  // the listener may remove itself while it runs
            fn(args...);
        }
    }

private:
    using Map = std::map<std::uint64_t, std::function<void(Args...)>>;
    std::shared_ptr<Map> fns_ = std::make_shared<Map>();
    std::uint64_t next_id_ = 1;
};

}  // namespace zv::base
