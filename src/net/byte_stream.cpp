#include "net/detail/byte_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/ssl/verify_mode.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace zv::net::detail {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

/// Writes of several small buffers over TLS are copied into one, so that a frame header and
/// its payload leave in one TLS record instead of two; this is how many bytes are gathered.
constexpr std::size_t tls_gather_limit = 16 * 1024;

Result<std::shared_ptr<ssl::context>> make_context(const std::string& ca_file) {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    // TLS 1.2 is the oldest version any service we talk to still needs.
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                     ec);
    if (!ec) ctx->set_default_verify_paths(ec);
    if (ec) return fail("Cannot load the system certificate store: " + ec.message());
    if (!ca_file.empty()) {
        ctx->load_verify_file(ca_file, ec);
        if (ec) return fail("Cannot load certificates from " + ca_file + ": " + ec.message());
    }
    ctx->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return fail("Cannot enable TLS verification: " + ec.message());
    return ctx;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> client_tls_context(const std::string& ca_file) {
    if (!ca_file.empty()) return make_context(ca_file);
    // Loading the system store parses every root certificate, so the plain context is made
    // once per process; a configured context is immutable and safe to share between threads.
    static const Result<std::shared_ptr<ssl::context>> shared = make_context({});
    return shared;
}

struct ByteStream::Impl {
    std::optional<tcp::socket> plain;
    std::optional<ssl::stream<tcp::socket>> tls;
    std::shared_ptr<ssl::context> context;  // outlives the SSL object made from it
    std::string gathered;                   // a TLS write's buffers, copied into one

    tcp::socket& lowest() { return tls ? tls->next_layer() : *plain; }
};

ByteStream::ByteStream(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)), executor_(impl_->lowest().get_executor()) {}

ByteStream::ByteStream(asio::io_context& io)
    : ByteStream([&io] {
          auto impl = std::make_unique<Impl>();
          impl->plain.emplace(io);
          return impl;
      }()) {}

ByteStream::ByteStream(tcp::socket socket) : impl_(std::make_unique<Impl>()), executor_(socket.get_executor()) {
    impl_->plain.emplace(std::move(socket));
}

Result<ByteStream> ByteStream::tls_client(asio::io_context& io, std::shared_ptr<ssl::context> context,
                                          const std::string& host) {
    auto impl = std::make_unique<Impl>();
    impl->tls.emplace(io, *context);
    impl->context = std::move(context);
    auto& stream = *impl->tls;
    error_code ec;
    asio::ip::make_address(host, ec);
    const bool is_ip = !ec;
    ec.clear();
    if (!is_ip && !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()))
        return fail("Cannot set the TLS server name for " + host);
    stream.set_verify_mode(ssl::verify_peer, ec);
    if (!ec) stream.set_verify_callback(ssl::host_name_verification(host), ec);
    if (ec) return fail("Cannot set up TLS verification for " + host + ": " + ec.message());
    return ByteStream(std::move(impl));
}

ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

bool ByteStream::is_tls() const { return impl_->tls.has_value(); }

void ByteStream::async_connect(const tcp::resolver::results_type& endpoints, DoneHandler handler) {
    asio::async_connect(
        impl_->lowest(), endpoints,
        [impl = impl_.get(), handler = std::move(handler)](error_code ec, const tcp::endpoint&) mutable {
            // The stream outlives its pending operations: its owner holds both.
            if (!ec) {
                error_code ignored;
                impl->lowest().set_option(tcp::no_delay(true), ignored);
            }
            std::move(handler)(ec);
        });
}

void ByteStream::async_handshake(DoneHandler handler) {
    if (!impl_->tls) {
        asio::post(executor_, [handler = std::move(handler)]() mutable { std::move(handler)(error_code{}); });
        return;
    }
    impl_->tls->async_handshake(ssl::stream_base::client, std::move(handler));
}

void ByteStream::close() {
    error_code ignored;
    impl_->lowest().close(ignored);
}

void ByteStream::read_some(asio::mutable_buffer into, IoHandler handler) {
    if (impl_->tls)
        impl_->tls->async_read_some(into, std::move(handler));
    else
        impl_->plain->async_read_some(into, std::move(handler));
}

void ByteStream::write_some(const WriteBuffers& from, std::size_t count, IoHandler handler) {
    if (!impl_->tls) {
        // The operation keeps its own copy of the sequence; `from` ends with this call.
        std::vector<asio::const_buffer> parts(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count));
        return impl_->plain->async_write_some(std::move(parts), std::move(handler));
    }
    if (count <= 1) return impl_->tls->async_write_some(count ? from[0] : asio::const_buffer{}, std::move(handler));
    // A TLS record carries one buffer: gather small pieces so that they share a record.
    // Only one write is in flight at a time, so one gathering buffer is enough.
    auto& gathered = impl_->gathered;
    gathered.clear();
    for (std::size_t i = 0; i < count && gathered.size() < tls_gather_limit; ++i) {
        const auto take = std::min(from[i].size(), tls_gather_limit - gathered.size());
        gathered.append(static_cast<const char*>(from[i].data()), take);
    }
    impl_->tls->async_write_some(asio::buffer(gathered), std::move(handler));
}

void ByteStream::async_teardown(boost::beast::role_type role, DoneHandler handler) {
    // Beast posts its completion to the handler's own executor, which a type-erased handler
    // cannot be asked to run "never blocking"; bind the stream's executor instead.
    auto bound = asio::bind_executor(executor_, std::move(handler));
    if (impl_->tls)
        boost::beast::async_teardown(role, *impl_->tls, std::move(bound));
    else
        boost::beast::websocket::async_teardown(role, *impl_->plain, std::move(bound));
}

void ByteStream::teardown(boost::beast::role_type role, error_code& ec) {
    if (impl_->tls)
        boost::beast::teardown(role, *impl_->tls, ec);
    else
        boost::beast::websocket::teardown(role, *impl_->plain, ec);
}

}  // namespace zv::net::detail
