/*
 * Turns one JSON frame into encoded replies. dispatch parses the frame, then handleRequest picks a
 * branch by type, calls the runtime and answers through RequestReplies, which encodes each message
 * and passes its role to the sink. A run or reset goes through a fixed order: announcement, first
 * status, the work, outcome, idle status. An exception that leaves handleRequest comes back to
 * dispatch, which answers with a closing error.
 */
#include "vova/RuntimeDispatcher.h"

#include "vova/RuntimeProtocol.h"

#include <exception>

namespace vova {

namespace {

using protocol::Json;

// Replies of one request; encoding is strict, so a reply that cannot be
// encoded throws before anything of it is sent.
using Role = RuntimeDispatcher::ReplyRole;

// Holds references to the caller's sink and listener, so it must not outlive the dispatch call
// that builds it.
struct RequestReplies {
    const RuntimeDispatcher::ReplySink& sink;
    const std::function<void(const std::string&)>& started;
    void send(const Json& message, Role role = Role::other) const { sink(protocol::encodeStrict(message), role); }
    // For replies that carry the script's own text, which may hold any bytes.
    void sendLenient(const Json& message, Role role = Role::other) const
    {
        sink(protocol::encodeLenient(message), role);
    }
    void announce(const std::string& requestId) const
    {
        if (started)
            started(requestId);
    }
};

// A script error is still an outcome, not a closing reply: the idle status follows it just as
// after success. Message and traceback are cut to the size limit separately, so a long message
// takes no room from the traceback.
void sendRunOutcome(const RunResult& result, const std::string& requestId, const RequestReplies& out)
{
    if (result.ok) {
        out.send(protocol::makeResultReply(requestId, Json::object()), Role::outcome);
        return;
    }
    out.sendLenient(
        protocol::makeErrorReply(protocol::truncateScriptText(result.message, protocol::kMaxErrorTextBytes), requestId,
                                 protocol::truncateScriptText(result.traceback, protocol::kMaxErrorTextBytes)),
        Role::outcome);
}

// Each branch reads its fields before it announces or sends anything. If reading one throws, the
// requester has received nothing yet and gets just the error reply from dispatch.
void handleRequest(LuaRuntime& runtime, const Json& message, const std::string& type, const RequestReplies& out)
{
    if (type == "hello") {
        out.send(protocol::makeHelloAck(
            protocol::readString(message, "protocolVersion", protocol::kDefaultProtocolVersion)));
    } else if (type == "ping") {
        const std::string requestId = protocol::readString(message, "requestId", "");
        const std::int32_t ts = protocol::readInt32(message, "ts", 0);
        out.send(protocol::makePong(requestId, ts));
    } else if (type == "run_segment" || type == "run_file") {
        const std::string requestId = protocol::requireStringField(message, "requestId");
        const std::string code = protocol::requireStringField(message, "code");
        const std::string filename = protocol::readString(message, "filename", type);
        // Must come before runChunk, which may not return for a long time; by then the listener
        // already knows whose request is running.
        out.announce(requestId);
        out.send(protocol::makeStatus(requestId, "running"));
        // An empty filename also falls back to the type, so the chunk is then named run_segment or
        // run_file.
        const RunResult result = runtime.runChunk(code, filename.empty() ? type : filename);
        // Whatever happens to the outcome, the requester learns the run ended.
        try {
            sendRunOutcome(result, requestId, out);
        } catch (...) {
        }
        // Stands outside the try block, so it is still sent when encoding or sending the outcome
        // threw.
        out.send(protocol::makeStatus(requestId, "idle"), Role::closing);
    } else if (type == "reset_vm") {
        const std::string requestId = protocol::requireStringField(message, "requestId");
        out.announce(requestId);
        out.send(protocol::makeStatus(requestId, "resetting"));
        // When the new state cannot be built this throws, and the outcome and idle replies below
        // are skipped; the closing error from dispatch takes their place.
        runtime.reset();
        out.send(protocol::makeResultReply(requestId, Json::object()), Role::outcome);
        out.send(protocol::makeStatus(requestId, "idle"), Role::closing);
    } else if (type == "completion_request") {
        CompletionRequest request;
        request.requestId = protocol::requireStringField(message, "requestId");
        request.code = protocol::requireStringField(message, "code");
        request.filename = protocol::readString(message, "filename", "");
        request.maxItems = protocol::readInt32(message, "maxItems", 64);
        const auto cursor = message.find("cursor");
        // Without a cursor object, line and column keep the defaults of CompletionRequest.
        if (cursor != message.end() && cursor->is_object()) {
            request.line = protocol::readInt32(*cursor, "line", 1);
            request.column = protocol::readInt32(*cursor, "column", 1);
        }
        out.send(protocol::makeCompletionResponse(request.requestId, runtime.complete(request)));
    } else {
        out.send(protocol::makeErrorReply("unknown command type", protocol::readString(message, "requestId", "")));
    }
}

} // namespace

void RuntimeDispatcher::dispatch(const std::string& payload, const ReplySink& reply)
{
    Json message;
    try {
        // Parsed in a try block of its own because a frame that fails here yields no request id,
        // so the error goes out with an empty one.
        message = protocol::parseFrame(payload);
    } catch (const std::exception& error) {
        // The parser's text may quote the offending bytes.
        reply(protocol::encodeLenient(protocol::makeErrorReply(std::string("invalid json: ") + error.what(), "")),
              Role::closing);
        return;
    }

    const RequestReplies out{reply, requestStarted_};
    std::string failure;
    try {
        const std::string type = protocol::readString(message, "type", "");
        handleRequest(runtime_, message, type, out);
        // Success leaves here; the code after the handlers runs only for a failed request.
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error";
    }
    // One error reply ends the request. Its text is normally ASCII (our own
    // or the JSON library's); a failed reset may quote a Lua message with
    // arbitrary bytes, so fall back to replacing them rather than losing it.
    const Json errorReply = protocol::makeErrorReply(
        protocol::truncateScriptText(failure, protocol::kMaxErrorTextBytes), protocol::requestIdIfReadable(message));
    // Strict encoding finishes before reply is called, so text it rejects has sent nothing and the
    // lenient attempt does not repeat a reply.
    try {
        reply(protocol::encodeStrict(errorReply), Role::closing);
    } catch (const nlohmann::json::exception&) {
        reply(protocol::encodeLenient(errorReply), Role::closing);
    }
}

} // namespace vova
