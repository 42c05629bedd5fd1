#include "net/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zv::net::parse_url;

TEST(Url, SplitsWhatAConnectionNeeds) {
    struct Case {
        std::string text;
        std::string scheme, host;
        std::uint16_t port;
        std::string target, authority;
        bool tls;
    };
    const std::vector<Case> cases{
        {"http://example.com", "http", "example.com", 80, "/", "example.com", false},
        {"HTTPS://Example.COM/a/b?x=1#frag", "https", "example.com", 443, "/a/b?x=1", "example.com", true},
        {"ws://127.0.0.1:8080/realtime/v1/websocket?apikey=k&vsn=1.0.0", "ws", "127.0.0.1", 8080,
         "/realtime/v1/websocket?apikey=k&vsn=1.0.0", "127.0.0.1:8080", false},
        {"wss://stream.example.com:443/ws", "wss", "stream.example.com", 443, "/ws", "stream.example.com", true},
        {"wss://h:9443?apikey=a%20b", "wss", "h", 9443, "/?apikey=a%20b", "h:9443", true},
        {"http://[::1]:3000/x", "http", "::1", 3000, "/x", "[::1]:3000", false},
        {"https://[::1]/", "https", "::1", 443, "/", "[::1]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = parse_url(c.text);
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
        EXPECT_EQ(url->authority(), c.authority);
        EXPECT_EQ(url->tls(), c.tls);
    }
}

TEST(Url, RefusesWhatCannotBeConnectedToSafely) {
    struct Case {
        std::string text;
        std::string why;
    };
    const std::vector<Case> cases{
        {"example.com/path", "not an absolute URL"},
        {"ftp://example.com/", "unsupported scheme"},
        {"http://", "missing host"},
        {"http:///path", "missing host"},
        {"http://host:0/", "bad port"},
        {"http://host:65536/", "bad port"},
        {"http://host:12ab/", "bad port"},
        {"http://host:/", "empty port"},
        {"http://user:secret@host/", "credentials"},
        {"http://[::1/", "unterminated IPv6"},
        {"http://host/a b", "spaces or control"},
        {"http://host/a\r\nX-Injected: 1", "spaces or control"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = parse_url(c.text);
        ASSERT_FALSE(url);
        EXPECT_NE(url.error().message.find(c.why), std::string::npos) << url.error().message;
        // The address may carry a key in its query; it never appears in the message.
        EXPECT_EQ(url.error().message.find("secret"), std::string::npos);
    }
}
