// auth/v1: accounts and sessions, answering in the hosted platform's auth shapes so the
// core's client works the same against this backend and a hosted project. Sign-up, password
// sign-in (slowed down after repeated failures), refresh-token rotation, PKCE code exchange,
// one-time e-mail links (sign-in, confirmation, password reset) with implicit-flow
// redirects, the signed-in user, sign-out, and Google sign-in when it is configured.
//
//   constexpr Mount mounts[] = {{"/auth/v1/", make_auth_service}, ...};
//   for (auto& m : auth_migrations()) all.push_back(m);        // tables: store.cpp
#pragma once

#include "backend/service.hpp"

#include <memory>
#include <vector>

namespace zv::backend {

[[nodiscard]] std::unique_ptr<Service> make_auth_service(BackendContext& ctx);
/// The account tables' migrations (versions 100-199).
[[nodiscard]] std::vector<Migration> auth_migrations();

}  // namespace zv::backend
