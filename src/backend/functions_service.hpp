// functions/v1/<name>: calls a registered server-side function with the caller and the JSON
// body; unknown names answer the platform's not-found error.
#pragma once

#include "backend/service.hpp"

#include <memory>

namespace zv::backend {

[[nodiscard]] std::unique_ptr<Service> make_functions_service(BackendContext& ctx);

}  // namespace zv::backend
