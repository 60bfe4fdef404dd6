#pragma once
// The runtime's JSON messages: building replies and broadcasts, reading
// request members, and encoding. Pure functions; any thread.
//
// Encoding comes in two strengths. Replies to a request are encoded
// strictly: a text that is not valid UTF-8 fails with the JSON library's
// type error, which the dispatcher turns into an error reply. Broadcasts
// (console, error) and parse-error replies carry bytes the runtime does not
// control (a script's print, a bad byte quoted by the parser): they replace
// invalid bytes with U+FFFD so they can always be sent.
#include "vova/Completion.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vova::protocol {

using Json = nlohmann::json;

inline constexpr const char* kRuntimeVersion = "0.1.0";
inline constexpr const char* kDefaultProtocolVersion = "1";

std::string encodeStrict(const Json& message);  // throws nlohmann::json::type_error (316)
std::string encodeLenient(const Json& message); // never throws for invalid UTF-8

// Strict parse of one whole JSON value; throws nlohmann::json::parse_error.
Json parseFrame(const std::string& payload);

// Absent gives the fallback; any non-string value (null included), or a
// frame that is not an object, raises the library's type error.
std::string readString(const Json& message, const char* key, const std::string& fallback);
// Present and a string, else std::runtime_error
// "missing or invalid string key: <key>".
std::string requireStringField(const Json& message, const char* key);
// Absent gives the fallback; booleans read as 0 and 1; integers keep their
// low 32 bits (two's complement wrap); floating-point values are cut toward
// zero after being clamped to the int32 range, so huge values never reach an
// undefined conversion; any other type raises the library's type error.
std::int32_t readInt32(const Json& message, const char* key, std::int32_t fallback);

// The frame's "requestId" when the frame is an object and the member is a
// non-empty string, else empty.
std::string requestIdIfReadable(const Json& message);

Json makeHelloAck(const std::string& protocolVersion);
Json makePong(const std::string& requestId, std::int32_t ts);
Json makeStatus(const std::string& requestId, const char* state);
Json makeResultReply(const std::string& requestId, const Json& values);
Json makeErrorReply(const std::string& message, const std::string& requestId, const std::string& traceback = {});
Json makeCompletionResponse(const std::string& requestId, const std::vector<CompletionItem>& items);
Json makeConsoleBroadcast(const std::string& stream, const std::string& text, std::int64_t timestampMs);
Json makeErrorBroadcast(const std::string& message);

std::int64_t nowMillisecondsSinceEpoch();

// Script texts (console lines, error messages, tracebacks) longer than this
// are cut before they are sent: one enormous line must not take the memory
// or the connections of every client with it.
inline constexpr std::size_t kMaxErrorTextBytes = 64u << 10;
// text unchanged when it fits, else its first maxBytes (not splitting a
// UTF-8 sequence) followed by a note of how much was cut.
std::string truncateScriptText(const std::string& text, std::size_t maxBytes);

} // namespace vova::protocol
