// Random numbers, injectable: the system source for the running program, a seeded
// generator for tests and for the demo market (same seed, same sequence).
//
//   base::SeededRandom rng(42);
//   double jitter = rng.uniform();            // [0, 1)
//   std::string id = base::secure_token(16);  // 32 hex digits from the OS
#pragma once

#include <cstdint>
#include <string>

namespace zv::base {

class Random {
public:
    virtual ~Random() = default;
    /// 64 uniformly distributed bits.
    [[nodiscard]] virtual std::uint64_t next_u64() = 0;
    /// Uniform in [0, 1), like the browser's Math.random().
    [[nodiscard]] double uniform();
    /// Uniform integer in [lo, hi] (inclusive). Requires lo <= hi.
    [[nodiscard]] std::int64_t between(std::int64_t lo, std::int64_t hi);
};

/// Deterministic generator (splitmix64): the same seed gives the same sequence on every machine.
class SeededRandom final : public Random {
public:
    explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
    [[nodiscard]] std::uint64_t next_u64() override;

private:
    std::uint64_t state_;
};

/// Non-deterministic generator seeded from the operating system.
class SystemRandom final : public Random {
public:
    SystemRandom();
    [[nodiscard]] std::uint64_t next_u64() override;

private:
    SeededRandom inner_;
};

/// `bytes` bytes from the operating system's cryptographic source, as lower-case hex.
/// For identifiers and secrets that must not be guessable (view ids, launch secrets).
[[nodiscard]] std::string secure_token(std::size_t bytes);

}  // namespace zv::base
