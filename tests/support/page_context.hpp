// What a page needs around it in a test: an application context over a virtual clock, a
// seeded random source, a local store in a fresh folder, the windows and default settings,
// and the frame's application state and header status.
//
//   struct Fixture : zv::testing::PageContext { ... };   // then View(ctx, ...)
#pragma once

#include "app/context.hpp"
#include "app/frame/app_state.hpp"
#include "app/frame/header_status.hpp"
#include "app/local_store.hpp"
#include "app/settings.hpp"
#include "app/ui/window_state.hpp"
#include "base/clock.hpp"
#include "base/random.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>

namespace zv::testing {

struct PageContext {
    explicit PageContext(std::uint64_t seed = 7) : random(seed) {}

    base::VirtualClock clock;
    base::SeededRandom random;
    TempDir dir;
    app::LocalStore store = app::LocalStore::open(dir.path() / "local.json");
    app::Windows windows;
    app::Settings settings;
    app::AppStore app_store{store};
    app::HeaderStatus header;
    app::AppContext ctx{.clock = clock,
                        .random = random,
                        .local_store = store,
                        .windows = windows,
                        .settings = settings,
                        .app_store = &app_store,
                        .header_status = &header};
};

}  // namespace zv::testing
