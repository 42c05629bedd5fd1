// A byte stream over TCP or over TLS on TCP, chosen at run time, for net's own .cpp files.
// Beast's HTTP and WebSocket algorithms are templates over their stream; over this one type
// they are compiled once for both transports instead of once each (the TLS instantiation
// alone more than doubled the compile time of a file). Each operation costs one small
// allocation for its type-erased handler, which is nothing next to a network round trip.
//
//   auto s = detail::ByteStream::tls_client(io, context, "example.com");
//   s->async_connect(endpoints, [&](error_code ec) { if (!ec) s->async_handshake(...); });
//   websocket::stream<detail::ByteStream> ws(std::move(*s));
#pragma once

#include "base/result.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace zv::net::detail {

/// A context for client connections that trusts the system store and, when `ca_file` is
/// not empty, the certificates in that PEM file too. The one without `ca_file` is made
/// once and shared.
[[nodiscard]] Result<std::shared_ptr<boost::asio::ssl::context>> client_tls_context(const std::string& ca_file);

class ByteStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    /// Buffers handed to one write: enough for a WebSocket frame or an HTTP head; a longer
    /// sequence is written in several calls, as write_some allows.
    static constexpr std::size_t max_write_buffers = 16;
    using WriteBuffers = std::array<boost::asio::const_buffer, max_write_buffers>;

    /// A plain TCP stream, to be connected.
    explicit ByteStream(boost::asio::io_context& io);
    /// An accepted plain TCP connection.
    explicit ByteStream(boost::asio::ip::tcp::socket socket);
    /// A TLS stream to be connected to `host`: it sends the name as SNI (not for IP
    /// literals) and its handshake fails unless the certificate chains to a trusted root
    /// and names `host`.
    [[nodiscard]] static Result<ByteStream> tls_client(boost::asio::io_context& io,
                                                       std::shared_ptr<boost::asio::ssl::context> context,
                                                       const std::string& host);
    ByteStream(ByteStream&&) noexcept;
    ByteStream& operator=(ByteStream&&) noexcept;
    ~ByteStream();

    [[nodiscard]] executor_type get_executor() const noexcept { return executor_; }
    [[nodiscard]] bool is_tls() const;

    /// Connects to the first endpoint that answers, with TCP no-delay on.
    void async_connect(const boost::asio::ip::tcp::resolver::results_type& endpoints, DoneHandler handler);
    /// The TLS client handshake, after async_connect. Only for tls_client streams.
    void async_handshake(DoneHandler handler);
    /// Closes the socket; pending operations complete with an error.
    void close();

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(
            [](auto h, ByteStream* self, boost::asio::mutable_buffer into) {
                self->read_some(into, IoHandler(std::move(h)));
            },
            handler, this, first_buffer(buffers));
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        WriteBuffers parts{};
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < parts.size(); ++it) {
            boost::asio::const_buffer part(*it);
            if (part.size() > 0) parts[count++] = part;
        }
        return boost::asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(
            [](auto h, ByteStream* self, const WriteBuffers& from, std::size_t n) {
                self->write_some(from, n, IoHandler(std::move(h)));
            },
            handler, this, parts, count);
    }

    /// The WebSocket closing steps for this transport (Beast's customisation points below).
    void async_teardown(boost::beast::role_type role, DoneHandler handler);
    void teardown(boost::beast::role_type role, boost::system::error_code& ec);

    friend void beast_close_socket(ByteStream& stream) { stream.close(); }

private:
    struct Impl;
    explicit ByteStream(std::unique_ptr<Impl> impl);

    template <class MutableBuffers>
    static boost::asio::mutable_buffer first_buffer(const MutableBuffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::mutable_buffer part(*it);
            if (part.size() > 0) return part;
        }
        return {};
    }

    void read_some(boost::asio::mutable_buffer into, IoHandler handler);
    void write_some(const WriteBuffers& from, std::size_t count, IoHandler handler);

    std::unique_ptr<Impl> impl_;
    executor_type executor_;
};

/// Beast's WebSocket stream finds these by argument-dependent lookup.
template <class Handler>
void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler) {
    stream.async_teardown(role, ByteStream::DoneHandler(std::forward<Handler>(handler)));
}
inline void teardown(boost::beast::role_type role, ByteStream& stream, boost::system::error_code& ec) {
    stream.teardown(role, ec);
}

}  // namespace zv::net::detail
