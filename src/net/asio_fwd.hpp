// Forward declarations of the Asio types that net's public headers name, so that code
// outside net/ never includes Asio itself.
#pragma once

namespace boost::asio {
class io_context;
}  // namespace boost::asio
