// The bounded queue in front of every outbound stream: at most one write in flight, a
// cap on queued items and bytes, and coalescing, so that a slow reader receives the latest
// state of each panel instead of every intermediate one and memory never grows.
//
//   WriteQueue q({.max_items = 64, .max_bytes = 1 << 20});
//   q.push("panel-clock", frame);      // replaces a queued, not yet sent "panel-clock"
//   if (auto next = q.pop()) write(*next);
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zv::net {

struct WriteQueueLimits {
    std::size_t max_items = 256;
    std::size_t max_bytes = 4u << 20;
};

class WriteQueue {
public:
    explicit WriteQueue(WriteQueueLimits limits = {}) : limits_(limits) {}

    /// Queues `data`. With a non-empty `key`, a queued item of the same key is replaced in
    /// place (it keeps its position, so ordering against other keys is preserved). When a
    /// limit is exceeded the oldest items are dropped until it holds; an item larger than
    /// the byte limit on its own is refused. Returns false when `data` was refused. `tag` is
    /// the writer's own mark for the item (e.g. its frame kind); it counts for no limit.
    bool push(std::string_view key, std::string data, std::uint8_t tag = 0);
    /// The tag of the item pop() takes next (0 when empty).
    [[nodiscard]] std::uint8_t front_tag() const;
    /// Takes the next item to write.
    [[nodiscard]] std::optional<std::string> pop();

    [[nodiscard]] bool empty() const { return items_.empty(); }
    [[nodiscard]] std::size_t size() const { return items_.size(); }
    [[nodiscard]] std::size_t bytes() const { return bytes_; }
    /// Items replaced by a newer one of the same key.
    [[nodiscard]] std::size_t coalesced() const { return coalesced_; }
    /// Items dropped to respect the limits (and refused oversize items).
    [[nodiscard]] std::size_t dropped() const { return dropped_; }

private:
    struct Item {
        std::string key;
        std::string data;
        std::uint8_t tag = 0;
    };
    WriteQueueLimits limits_;
    std::deque<Item> items_;
    std::size_t bytes_ = 0;
    std::size_t coalesced_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace zv::net
