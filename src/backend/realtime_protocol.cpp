/*
 * Converts channel messages between wire text or bytes and Frame. decode_text reads a 1.0.0 object
 * or a 2.0.0 five-element array. decode_binary reads a client's binary broadcast push into the
 * shape its text form would give. encode_text and encode_user_broadcast write frames back out.
 * Both decoders end in complete, so every accepted Frame has a topic, an event and an object
 * payload, and its refs are a string or null.
 */
#include "backend/realtime_protocol.hpp"

#include <boost/json.hpp>

#include <array>
#include <cstdint>

namespace zv::backend::realtime {

namespace json = boost::json;

namespace {

// Kind bytes, the first byte of a binary frame: decode_binary accepts only the client push, and
// encode_user_broadcast writes only the server kind.
constexpr std::uint8_t user_broadcast_push = 3;  // client to server
constexpr std::uint8_t user_broadcast = 4;       // server to client
constexpr std::uint8_t binary_encoding = 0;
constexpr std::uint8_t json_encoding = 1;
// Topic and event lengths must fit one length byte; a length of 256 would wrap to 0 in the cast,
// so encode_user_broadcast refuses it first.
constexpr std::size_t max_text_length = 255;  // one length byte

// Strings pass unchanged and numbers become their JSON text (7 becomes "7"); absent, null,
// boolean, object and array refs all become null.
json::value ref_value(const json::value* v) {
    if (!v || v->is_null()) return nullptr;
    if (v->is_string()) return *v;
    if (v->is_number()) return json::string(json::serialize(*v));
    return nullptr;
}

// An empty topic or event refuses the message, but a missing or non-object payload (null, an
// array, a number) is replaced by an empty object.
Result<Frame> complete(Frame f) {
    if (f.topic.empty() || f.event.empty()) return fail("A message needs a topic and an event");
    if (!f.payload.is_object()) f.payload = json::object{};
    return f;
}

}  // namespace

// A missing vsn means 1.0.0; any text other than the two exact versions, such as "2.0", gives
// nullopt.
std::optional<Vsn> read_vsn(const std::optional<std::string>& asked) {
    if (!asked || *asked == "1.0.0") return Vsn::v1;
    if (*asked == "2.0.0") return Vsn::v2;
    return std::nullopt;
}

std::string_view vsn_name(Vsn vsn) { return vsn == Vsn::v1 ? "1.0.0" : "2.0.0"; }

Result<Frame> decode_text(Vsn vsn, std::string_view text) {
    boost::system::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec) return fail("A message must be JSON");
    Frame f;
    if (vsn == Vsn::v1) {
        if (!v.is_object()) return fail("A message must be {topic, event, payload, ref}");
        const auto& o = v.get_object();
        f.join_ref = ref_value(o.if_contains("join_ref"));
        f.ref = ref_value(o.if_contains("ref"));
        if (const auto* t = o.if_contains("topic"); t && t->is_string()) f.topic = t->get_string();
        if (const auto* e = o.if_contains("event"); e && e->is_string()) f.event = e->get_string();
        if (const auto* p = o.if_contains("payload")) f.payload = *p;
        return complete(std::move(f));
    }
    // Exactly five elements are required. A topic or event that is not a string is left empty, and
    // complete then refuses it.
    if (!v.is_array() || v.get_array().size() != 5) return fail("A message must be [join_ref, ref, topic, event, payload]");
    const auto& a = v.get_array();
    f.join_ref = ref_value(&a[0]);
    f.ref = ref_value(&a[1]);
    if (a[2].is_string()) f.topic = a[2].get_string();
    if (a[3].is_string()) f.event = a[3].get_string();
    f.payload = a[4];
    return complete(std::move(f));
}

Result<Frame> decode_binary(std::string_view bytes) {
    // 1. The header: kind, five lengths, the payload's encoding.
    constexpr std::size_t header = 7;
    if (bytes.size() < header) return fail("A binary message is shorter than its header");
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    if (byte(0) != user_broadcast_push) return fail("Only broadcast pushes may be sent as binary messages");
    // Each length is one byte. With lengths 0,1,14,5,0 the ref is byte 7, the topic is bytes 8 to
    // 21, the event is bytes 22 to 26, and the payload starts at byte 27.
    const std::array<std::size_t, 5> lengths{byte(1), byte(2), byte(3), byte(4), byte(5)};
    const std::uint8_t encoding = byte(6);
    if (encoding != binary_encoding && encoding != json_encoding) return fail("Unknown payload encoding");

    // 2. The texts: join_ref, ref, topic, event, metadata.
    std::size_t at = header;
    std::array<std::string_view, 5> texts;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // Comparing the remaining size with the length avoids overflowing an addition; at never
        // passes bytes.size() because each step is checked first.
        if (bytes.size() - at < lengths[i]) return fail("A binary message is shorter than its header says");
        texts[i] = bytes.substr(at, lengths[i]);
        at += lengths[i];
    }
    Frame f;
    f.join_ref = texts[0].empty() ? json::value(nullptr) : json::value(json::string(texts[0]));
    f.ref = texts[1].empty() ? json::value(nullptr) : json::value(json::string(texts[1]));
    f.topic = texts[2];
    f.event = "broadcast";
    json::object payload{{"type", "broadcast"}, {"event", texts[3]}};

    // 3. The user's payload.
    const std::string_view body = bytes.substr(at);
    // With the JSON encoding the body must parse and goes under "payload"; with the byte encoding
    // it is kept in binary_payload, and the payload object has only type and event.
    if (encoding == json_encoding) {
        boost::system::error_code ec;
        json::value parsed = json::parse(body, ec);
        if (ec) return fail("A broadcast's JSON payload does not parse");
        payload["payload"] = std::move(parsed);
    } else {
        f.binary_payload = std::string(body);
    }
    if (texts[3].empty()) return fail("A broadcast needs an event");
    f.payload = std::move(payload);
    return complete(std::move(f));
}

// In 1.0.0, join_ref is omitted when null, but ref is always written; 2.0.0 always fills all five
// positions.
std::string encode_text(Vsn vsn, const Frame& frame) {
    if (vsn == Vsn::v1) {
        json::object o{{"topic", frame.topic}, {"event", frame.event}, {"payload", frame.payload}, {"ref", frame.ref}};
        if (!frame.join_ref.is_null()) o["join_ref"] = frame.join_ref;
        return json::serialize(o);
    }
    return json::serialize(json::array{frame.join_ref, frame.ref, json::string(frame.topic),
                                       json::string(frame.event), frame.payload});
}

Result<std::string> encode_user_broadcast(std::string_view topic, std::string_view event,
                                          const json::value& payload, const std::optional<std::string>& bytes) {
    if (topic.size() > max_text_length || event.size() > max_text_length)
        return fail("A topic or event longer than 255 bytes cannot be sent in a binary message");
    // Server frames carry no join_ref or ref, so the header has five bytes (kind, topic length,
    // event length, metadata length, encoding), followed by topic, event and body.
    std::string out;
    out.push_back(static_cast<char>(user_broadcast));
    out.push_back(static_cast<char>(topic.size()));
    out.push_back(static_cast<char>(event.size()));
    out.push_back(0);  // no metadata
    out.push_back(static_cast<char>(bytes ? binary_encoding : json_encoding));
    out += topic;
    out += event;
    out += bytes ? *bytes : json::serialize(payload);
    return out;
}

}  // namespace zv::backend::realtime
