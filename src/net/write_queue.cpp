/*
 * Implements WriteQueue's push and pop over a deque, keeping a running byte total that push,
 * in-place replacement and pop each adjust, so the limits are checked without rescanning.
 */
#include "net/write_queue.hpp"

namespace zv::net {

bool WriteQueue::push(std::string_view key, std::string data, std::uint8_t tag) {
    if (data.size() > limits_.max_bytes) {
        ++dropped_;
        return false;
    }
    bool replaced = false;
    if (!key.empty()) {
        for (auto& item : items_) {
            if (item.key != key) continue;
            // Uses the old size before the move: with 100 bytes queued, replacing a 40-byte item
            // with 10 bytes gives 70.
            bytes_ = bytes_ - item.data.size() + data.size();
            item.data = std::move(data);
            item.tag = tag;
            ++coalesced_;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        bytes_ += data.size();
        items_.push_back({std::string(key), std::move(data), tag});
    }
    // Drops oldest first. A replaced item keeps its old place, so it can itself be dropped here.
    while (items_.size() > limits_.max_items || bytes_ > limits_.max_bytes) {
        bytes_ -= items_.front().data.size();
        items_.pop_front();
        ++dropped_;
    }
    return true;
}

std::uint8_t WriteQueue::front_tag() const { return items_.empty() ? 0 : items_.front().tag; }

std::optional<std::string> WriteQueue::pop() {
    if (items_.empty()) return std::nullopt;
    std::string data = std::move(items_.front().data);
    bytes_ -= data.size();
    items_.pop_front();
    return data;
}

}  // namespace zv::net
