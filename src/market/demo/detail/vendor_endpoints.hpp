// The fake vendor endpoints on loopback: the exchange's REST paths and combined streams, the
// coin aggregator's coin path and the quote stream, each in the vendor's wire format, on a
// loop thread of their own. Inside the demo component only.
#pragma once

#include "market/demo/detail/environment.hpp"

#include <memory>

namespace zv::market::detail {

class VendorEndpoints {
public:
    VendorEndpoints(std::shared_ptr<const Environment> env, std::string bind);
    ~VendorEndpoints();
    VendorEndpoints(const VendorEndpoints&) = delete;
    VendorEndpoints& operator=(const VendorEndpoints&) = delete;

    [[nodiscard]] Result<void> start();
    void stop();
    [[nodiscard]] DemoAddresses addresses() const;
    /// Ends every open connection of the exchange's streams (close code 1001), as a drop would.
    void drop_exchange_streams();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv::market::detail
