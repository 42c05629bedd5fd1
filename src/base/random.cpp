/*
 * Implements the generators: uniform() and between() build on any next_u64(), SeededRandom steps a
 * splitmix64 state, SystemRandom seeds that same mixer once from getrandom, and secure_token reads
 * fresh operating-system bytes on each call.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zv::base {

// The largest result is 1 - 2^-53, so 1 itself never occurs.
double Random::uniform() {
    // 53 random bits give every representable double in [0, 1) with equal spacing.
    return static_cast<double>(next_u64() >> 11) * 0x1.0p-53;
}

std::int64_t Random::between(std::int64_t lo, std::int64_t hi) {
    // Counts the values in range: lo = 1, hi = 6 gives 6; the full int64 range gives 2^64, which
    // wraps to 0 in uint64.
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    if (span == 0) return static_cast<std::int64_t>(next_u64());  // full 64-bit range
    return lo + static_cast<std::int64_t>(next_u64() % span);
}

std::uint64_t SeededRandom::next_u64() {
    // Each call adds a fixed odd constant to the state, then mixes the sum; the state alone
    // determines the sequence.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

namespace {
void fill_from_os(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        // getrandom may fill fewer bytes than asked, so the loop advances past what arrived; an
        // interrupted call is retried.
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without an entropy source no secret can be made; this is not a user situation.
            throw std::runtime_error("getrandom failed");
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}
std::uint64_t os_seed() {
    std::uint64_t seed = 0;
    fill_from_os(&seed, sizeof seed);
    return seed;
}
}  // namespace

SystemRandom::SystemRandom() : inner_(os_seed()) {}

std::uint64_t SystemRandom::next_u64() { return inner_.next_u64(); }

std::string secure_token(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    fill_from_os(raw.data(), raw.size());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        // High nibble first: byte 0xA7 becomes "a7", so the output has exactly two characters per
        // byte.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

}  // namespace zv::base
