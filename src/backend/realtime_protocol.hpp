// The realtime channel protocol's framing, in the two versions clients ask for with vsn= in
// the socket address:
//
//   1.0.0  text frames, one JSON object:  {"join_ref", "ref", "topic", "event", "payload"}
//   2.0.0  text frames, one JSON array:   [join_ref, ref, topic, event, payload]
//          and binary frames for user broadcasts, each a kind byte, the lengths of its texts,
//          a payload encoding byte, the texts and the payload bytes:
//            client push   3 | join_ref len | ref len | topic len | event len | meta len | enc | texts | payload
//            server send   4 | topic len | event len | meta len | enc | texts | payload
//          enc 1: the payload is JSON; enc 0: the payload is bytes the server passes on as they are.
//
//   auto vsn = read_vsn(r.query_param("vsn"));                  // nullopt: not a version we speak
//   auto m = decode_text(*vsn, frame);                           // Result<Frame>
//   ws.send(encode_text(*vsn, {.topic = t, .event = "phx_reply", .payload = p, .ref = m->ref}));
#pragma once

#include "base/result.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zv::backend::realtime {

enum class Vsn { v1, v2 };

/// The version a client asks for: absent means 1.0.0; one we do not speak is nullopt.
[[nodiscard]] std::optional<Vsn> read_vsn(const std::optional<std::string>& asked);
[[nodiscard]] std::string_view vsn_name(Vsn vsn);

/// One message of either version. Refs are texts or null.
struct Frame {
    boost::json::value join_ref;
    boost::json::value ref;
    std::string topic;
    std::string event;
    boost::json::value payload;
    /// A user broadcast whose payload is bytes rather than JSON (2.0.0 binary frames only): the
    /// bytes; `payload` then holds {type, event} without "payload".
    std::optional<std::string> binary_payload;
};

/// A text frame of `vsn`. Refused when it is not the version's shape or lacks topic or event.
[[nodiscard]] Result<Frame> decode_text(Vsn vsn, std::string_view text);
/// A 2.0.0 binary frame: a user broadcast push, read as the text form's
/// {topic, event: "broadcast", payload: {type: "broadcast", event, payload}}.
[[nodiscard]] Result<Frame> decode_binary(std::string_view bytes);

/// The text frame of `vsn` for `frame` (its binary payload, if any, is not representable).
[[nodiscard]] std::string encode_text(Vsn vsn, const Frame& frame);
/// The 2.0.0 binary frame of a user broadcast to clients: `payload` as JSON, or `bytes` as
/// they are. Refused when a text is longer than a length byte holds.
[[nodiscard]] Result<std::string> encode_user_broadcast(std::string_view topic, std::string_view event,
                                                        const boost::json::value& payload,
                                                        const std::optional<std::string>& bytes);

}  // namespace zv::backend::realtime
