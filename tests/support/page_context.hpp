// What a page needs around it in a test: the full application context the program gives
// its pages, over the real embedded backend on loopback (the data fixture's backend,
// clients and data services, with a virtual clock unless asked otherwise) and the other
// services of tests/support/app_services.hpp.
//
//   struct Fixture : zv::testing::PageContext { ... };
//   f.backend.server().functions().add(...);   // before the first ctx()
//   auto view = std::make_shared<View>(f.ctx(), "v1", "0123456789abcdef", match);
#pragma once

#include "data/data_fixture.hpp"
#include "support/app_services.hpp"

#include <cstdint>
#include <utility>

namespace zv::testing {

/// The context over `Base`: the data fixture, or one made from it (a fake function's).
template <class Base>
class BasicPageContext : public Base, public AppServices {
public:
    template <class... BaseArgs>
    explicit BasicPageContext(std::uint64_t seed = 7, BaseArgs&&... base_args)
        : Base(std::forward<BaseArgs>(base_args)...), AppServices(this->store, seed) {}

    /// The context. The first call starts the backend (add functions before) unless the
    /// test did, and makes the services that need it.
    app::AppContext& ctx() {
        if (!this->client) this->start();
        return connect(this->loop, this->services_clock(), *this->data);
    }
};

using PageContext = BasicPageContext<DataFixture>;

}  // namespace zv::testing
