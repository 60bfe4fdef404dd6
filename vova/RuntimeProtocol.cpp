/*
 * Converts between frame text and JSON messages. Text parsed by parseFrame is picked apart by the
 * readers, while the make functions build messages that an encoder then turns into text. No
 * builder checks its strings for valid UTF-8, so bad bytes first matter at encoding, where the
 * chosen encoder decides between failing and replacing. The readers differ on bad input:
 * readString and readInt32 let the library's type error through, requireStringField throws its own
 * error, and requestIdIfReadable returns an empty string.
 */
#include "vova/RuntimeProtocol.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vova::protocol {

std::string encodeStrict(const Json& message)
{
    return message.dump();
}

std::string encodeLenient(const Json& message)
{
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parseFrame(const std::string& payload)
{
    // Comments, or text after the first JSON value, are parse errors.
    return Json::parse(payload, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

std::string readString(const Json& message, const char* key, const std::string& fallback)
{
    // value() raises the library's type error for a non-object frame and for
    // a member of another type.
    if (message.is_object() && !message.contains(key))
        return fallback;
    if (!message.is_object())
        return message.value(key, fallback);
    return message.at(key).get<std::string>();
}

std::string requireStringField(const Json& message, const char* key)
{
    // A frame that is not an object falls through to the same error as a missing key, unlike in
    // readString.
    if (message.is_object()) {
        const auto it = message.find(key);
        if (it != message.end() && it->is_string())
            return it->get<std::string>();
    }
    throw std::runtime_error(std::string("missing or invalid string key: ") + key);
}

namespace {

// Keeps the low 32 bits: 4294967297 gives 1, and 4294967295 is above the int32 maximum, so 2^32 is
// subtracted and it gives -1.
std::int32_t wrapToInt32(std::uint64_t bits)
{
    const auto low = static_cast<std::uint32_t>(bits);
    // Two's complement reinterpretation without relying on an
    // implementation-defined narrowing conversion.
    return low <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
               ? static_cast<std::int32_t>(low)
               : static_cast<std::int32_t>(static_cast<std::int64_t>(low) - (std::int64_t{1} << 32));
}

std::int32_t clampToInt32(double value)
{
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    // NaN compares false with both bounds, so without this test it would reach the cast, which is
    // undefined for it.
    if (std::isnan(value))
        return 0;
    if (value <= lowest)
        return std::numeric_limits<std::int32_t>::min();
    if (value >= highest)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value); // cut toward zero
}

} // namespace

std::int32_t readInt32(const Json& message, const char* key, std::int32_t fallback)
{
    if (message.is_object() && !message.contains(key))
        return fallback;
    if (!message.is_object())
        return message.value(key, fallback); // raises the library's type error
    const Json& value = message.at(key);
    // The parser stores negative integers as signed and others as unsigned; those too large for 64
    // bits become floating-point. So 4294967296 wraps to 0, while 4294967296.0 is clamped to
    // 2147483647.
    switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return wrapToInt32(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned: return wrapToInt32(value.get<std::uint64_t>());
    case Json::value_t::number_float: return clampToInt32(value.get<double>());
    default: return value.get<std::int32_t>(); // raises the library's type error
    }
}

// Also accepts the discarded value of a failed non-throwing parse, as in rejectBusy: it is not an
// object, so the id is empty and makeErrorReply leaves it out.
std::string requestIdIfReadable(const Json& message)
{
    if (!message.is_object())
        return {};
    const auto it = message.find("requestId");
    if (it == message.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

Json makeHelloAck(const std::string& protocolVersion)
{
    return Json{{"type", "hello_ack"},
                {"protocolVersion", protocolVersion},
                {"runtimeVersion", kRuntimeVersion},
                {"capabilities", Json::array({"run_segment", "run_file", "reset_vm", "completion", "clock", "metro"})}};
}

Json makePong(const std::string& requestId, std::int32_t ts)
{
    return Json{{"type", "pong"}, {"requestId", requestId}, {"ts", ts}};
}

Json makeStatus(const std::string& requestId, const char* state)
{
    return Json{{"type", "status"}, {"requestId", requestId}, {"state", state}};
}

Json makeResultReply(const std::string& requestId, const Json& values)
{
    Json reply{{"type", "result"}, {"requestId", requestId}, {"ok", true}};
    // Null and empty containers leave "values" out; scalars such as 0, false or "" are still sent.
    if (!values.is_null() && !((values.is_object() || values.is_array()) && values.empty()))
        reply["values"] = values;
    return reply;
}

Json makeErrorReply(const std::string& message, const std::string& requestId, const std::string& traceback)
{
    Json reply{{"type", "error"}, {"ok", false}, {"message", message}};
    if (!requestId.empty())
        reply["requestId"] = requestId;
    if (!traceback.empty())
        reply["traceback"] = traceback;
    return reply;
}

Json makeCompletionResponse(const std::string& requestId, const std::vector<CompletionItem>& items)
{
    // Starts as an array so that no items encodes as [] and not null.
    Json list = Json::array();
    for (const CompletionItem& item : items) {
        Json entry{{"label", item.label}, {"kind", item.kind}};
        if (!item.detail.empty())
            entry["detail"] = item.detail;
        if (!item.insertText.empty())
            entry["insertText"] = item.insertText;
        list.push_back(std::move(entry));
    }
    return Json{{"type", "completion_response"}, {"requestId", requestId}, {"items", std::move(list)}};
}

Json makeConsoleBroadcast(const std::string& stream, const std::string& text, std::int64_t timestampMs)
{
    return Json{{"type", "console"}, {"stream", stream}, {"text", text}, {"source", "lua"}, {"ts", timestampMs}};
}

// Gives the same JSON as makeErrorReply with an empty id and traceback.
Json makeErrorBroadcast(const std::string& message)
{
    return Json{{"type", "error"}, {"ok", false}, {"message", message}};
}

std::int64_t nowMillisecondsSinceEpoch()
{
    using namespace std::chrono;
    // Wall-clock time, which can jump when the system clock is set, so it suits timestamps but not
    // measuring delays.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string truncateScriptText(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // The text is longer than maxBytes here, so text[cut] is a valid index. With maxBytes 4,
    // "abc€d" (7 bytes) has a continuation byte at index 4, so cut drops to 3 and the result is
    // "abc... [4 more bytes not shown]". The note comes on top of maxBytes.
    std::size_t cut = maxBytes;
    // Back off to the start of a UTF-8 sequence (at most three steps).
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step)
        --cut;
    return text.substr(0, cut) + "... [" + std::to_string(text.size() - cut) + " more bytes not shown]";
}

} // namespace vova::protocol
