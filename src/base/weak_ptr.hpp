// Cancel-on-destroy callbacks: an object that starts asynchronous work holds a
// WeakPtrFactory as its last member and binds a WeakPtr into each callback; when the object
// goes, every outstanding WeakPtr reads null and the callback does nothing. Single-threaded:
// the owner and the callbacks live on the same loop.
//
//   client.call(request, [weak = weak_factory_.get_weak_ptr()](Result r) {
//       if (auto* self = weak.get()) self->on_answer(std::move(r));   // owner gone: nothing
//   });
#pragma once

#include <memory>

namespace zv::base {

template <class T>
class WeakPtrFactory;

/// A pointer that reads null once its factory was destroyed or invalidated.
template <class T>
class WeakPtr {
public:
    WeakPtr() = default;

    /// The object, or null when it is gone.
    [[nodiscard]] T* get() const { return alive_.expired() ? nullptr : object_; }
    [[nodiscard]] explicit operator bool() const { return get() != nullptr; }
    T* operator->() const { return get(); }

private:
    friend class WeakPtrFactory<T>;
    WeakPtr(std::weak_ptr<void> alive, T* object) : alive_(std::move(alive)), object_(object) {}

    std::weak_ptr<void> alive_;
    T* object_ = nullptr;
};

/// Hands out WeakPtrs to its owner. Declare it as the owner's last member, so it goes first
/// and no callback sees a half-destroyed owner.
template <class T>
class WeakPtrFactory {
public:
    explicit WeakPtrFactory(T* owner) : owner_(owner) {}
    WeakPtrFactory(const WeakPtrFactory&) = delete;
    WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

    [[nodiscard]] WeakPtr<T> get_weak_ptr() const { return WeakPtr<T>(alive_, owner_); }
    /// Every WeakPtr handed out so far reads null from now on; new ones work.
    void invalidate_weak_ptrs() { alive_ = std::make_shared<char>(0); }

private:
    T* owner_;
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace zv::base
