// The message protocol as a browser sees it, over a real WebSocket to the
// runtime server on 127.0.0.1: every request type, the exact encoding of the
// replies, and what malformed and hostile frames get back.
#include "tests/web/support/RunningServer.h"
#include "tests/web/support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace protocol_test {

using nlohmann::json;
using yemt::test::RunningServer;
using yemt::test::WebSocketTestClient;

// Sends one frame followed by a ping fence and returns every text that
// arrived between the two, so a case sees exactly its own replies.
class ProtocolSession {
public:
    // An ASSERT macro returns from a void function and cannot be used in a constructor, so a
    // failed connection is recorded here and the test goes on.
    explicit ProtocolSession(int port) { EXPECT_TRUE(client_.connect(port)); }

    // Notes how many texts have arrived, sends the frame and then a ping, and waits for the ping's
    // pong. This relies on the server answering the frames of one connection in order: once the
    // pong is there, the replies to the frame are too. Since each exchange ends at its own fence,
    // the next one starts with nothing of the previous one still on its way.
    std::vector<std::string> exchange(const std::string& frame, bool binary = false)
    {
        const std::size_t before = client_.received().size();
        binary ? client_.sendBinary(frame) : client_.sendText(frame);
        // The client keeps the texts of the whole session, so a reused id would be satisfied by an
        // older pong. Counting up gives "fence-1", "fence-2" and so on.
        const std::string fence = "fence-" + std::to_string(++fenceCount_);
        client_.sendJson({{"type", "ping"}, {"requestId", fence}});
        client_.waitForReplies(fence, 1);
        std::vector<std::string> all = client_.received();
        // With 3 texts before and 5 now, the texts at index 3 and 4 are taken; the last is the
        // pong, which leaves one reply.
        std::vector<std::string> replies(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        // This method returns a value, so ASSERT is not available to stop it. The check after this
        // line is needed because pop_back on an empty vector is undefined.
        EXPECT_FALSE(replies.empty());
        if (!replies.empty())
            replies.pop_back(); // the fence's pong
        return replies;
    }

private:
    WebSocketTestClient client_;
    int fenceCount_ = 0;
};

// One frame and the texts it must produce, compared byte for byte and in order. An empty list does
// not mean silence: it selects the looser check in the loop, which still demands one reply.
struct ExactCase {
    const char* what;
    std::string frame;
    std::vector<std::string> replies;
};

// The default nlohmann object keeps its keys sorted, so a dump has one fixed order and replies can
// be compared as strings. "1" is the version named when the hello gives none; a version in the
// hello is echoed instead.
const std::string kHelloAck = R"({"capabilities":["run_segment","run_file","reset_vm","completion","clock","metro"],)"
                              R"("protocolVersion":"1","runtimeVersion":"0.1.0","type":"hello_ack"})";

// Runs the same parser on the same text, so the expected message follows the library's wording
// instead of a copy of it. Text that does parse gives a string starting with "(parsed)", which
// matches no parser error and shows up in the failure.
std::string parseErrorOf(const std::string& text)
{
    try {
        const json parsed = json::parse(text);
        return "(parsed) " + parsed.dump();
    } catch (const json::parse_error& error) {
        return error.what();
    }
    return "(parsed)";
}

// A run that starts gets running, then result or error, then idle, so a failing script still ends
// with idle. A request refused for a missing or mistyped key gets a single error and no status. An
// error repeats the requestId if it was a readable string and leaves the member out otherwise,
// whereas a ping without one is answered with an empty id.
TEST(RuntimeProtocol, RequestsGetExactlyTheRepliesTheProtocolNames)
{
    RunningServer running;
    // The rows share one connection and one server, so what a script leaves behind would be seen
    // by later rows. The scripts here set no globals, which keeps the completion rows independent
    // of the runs before them. Cursor columns count from 1 and stand behind the text to complete:
    // "o.pl" has four characters, so its end is column 5.
    ProtocolSession session(running.port());
    // Integer ts values keep their low 32 bits as a signed number: 4294967297 is 2^32 + 1 and
    // gives 1, 2^31 gives -2147483648, and 2^64 - 1 gives -1. Floating values are cut toward zero
    // and clamped to the same range, because converting an out-of-range float to an integer is
    // undefined in C++: 1e300 gives 2147483647 and -3.9 gives -3. Completion cursors accept floats
    // as well, so column 4.7 means 4, the end of "o.j".
    const std::vector<ExactCase> cases = {
        {"hello without protocolVersion", R"({"type":"hello","clientName":"x"})", {kHelloAck}},
        {"hello echoes its version",
         R"({"type":"hello","protocolVersion":"7"})",
         {R"({"capabilities":["run_segment","run_file","reset_vm","completion","clock","metro"],"protocolVersion":"7","runtimeVersion":"0.1.0","type":"hello_ack"})"}},
        {"hello with a numeric version",
         R"({"type":"hello","protocolVersion":2})",
         {R"({"message":"[json.exception.type_error.302] type must be string, but is number","ok":false,"type":"error"})"}},
        {"ping without ts", R"({"type":"ping"})", {R"({"requestId":"","ts":0,"type":"pong"})"}},
        {"ping ts wraps to 32 bits",
         R"({"type":"ping","requestId":"p","ts":4294967297})",
         {R"({"requestId":"p","ts":1,"type":"pong"})"}},
        {"ping ts 2^31 wraps negative",
         R"({"type":"ping","ts":2147483648})",
         {R"({"requestId":"","ts":-2147483648,"type":"pong"})"}},
        {"ping ts unsigned max wraps to -1",
         R"({"type":"ping","ts":18446744073709551615})",
         {R"({"requestId":"","ts":-1,"type":"pong"})"}},
        {"ping huge float ts is clamped",
         R"({"type":"ping","ts":1e300})",
         {R"({"requestId":"","ts":2147483647,"type":"pong"})"}},
        {"ping huge negative float ts is clamped",
         R"({"type":"ping","ts":-1e300})",
         {R"({"requestId":"","ts":-2147483648,"type":"pong"})"}},
        {"ping fractional ts is cut toward zero",
         R"({"type":"ping","ts":-3.9})",
         {R"({"requestId":"","ts":-3,"type":"pong"})"}},
        {"ping boolean ts", R"({"type":"ping","ts":true})", {R"({"requestId":"","ts":1,"type":"pong"})"}},
        {"ping string ts",
         R"({"type":"ping","requestId":"p","ts":"5"})",
         {R"({"message":"[json.exception.type_error.302] type must be number, but is string","ok":false,"requestId":"p","type":"error"})"}},
        {"ping numeric requestId",
         R"({"type":"ping","requestId":5})",
         {R"({"message":"[json.exception.type_error.302] type must be string, but is number","ok":false,"type":"error"})"}},
        {"successful run",
         R"({"type":"run_segment","requestId":"r1","code":"return 1"})",
         {R"({"requestId":"r1","state":"running","type":"status"})", R"({"ok":true,"requestId":"r1","type":"result"})",
          R"({"requestId":"r1","state":"idle","type":"status"})"}},
        {"run_file is handled like run_segment",
         R"({"type":"run_file","requestId":"r2","code":"local a = 1"})",
         {R"({"requestId":"r2","state":"running","type":"status"})", R"({"ok":true,"requestId":"r2","type":"result"})",
          R"({"requestId":"r2","state":"idle","type":"status"})"}},
        {"syntax error has no traceback",
         R"({"type":"run_segment","requestId":"r3","code":"x = = 1","filename":""})",
         {R"({"requestId":"r3","state":"running","type":"status"})",
          R"({"message":"[string \"run_segment\"]:1: unexpected symbol near '='","ok":false,"requestId":"r3","type":"error"})",
          R"({"requestId":"r3","state":"idle","type":"status"})"}},
        {"syntax error names the client's chunk",
         R"({"type":"run_segment","requestId":"r4","code":"x = = 1","filename":"a.lua:line:9"})",
         {R"({"requestId":"r4","state":"running","type":"status"})",
          R"({"message":"[string \"a.lua:line:9\"]:1: unexpected symbol near '='","ok":false,"requestId":"r4","type":"error"})",
          R"({"requestId":"r4","state":"idle","type":"status"})"}},
        {"run without code gets one error and no status",
         R"({"type":"run_segment","requestId":"r5"})",
         {R"({"message":"missing or invalid string key: code","ok":false,"requestId":"r5","type":"error"})"}},
        {"run with a numeric requestId",
         R"({"type":"run_segment","requestId":7,"code":"return 1"})",
         {R"({"message":"missing or invalid string key: requestId","ok":false,"type":"error"})"}},
        // The script's own error reaches its requester with the bad byte
        // replaced, and the run still ends with idle.
        {"an error message that is not UTF-8 is sent with U+FFFD",
         R"j({"type":"run_segment","requestId":"u1","code":"error('bad\\255', 0)"})j",
         {R"({"requestId":"u1","state":"running","type":"status"})",
          "{\"message\":\"bad\xEF\xBF\xBD\",\"ok\":false,\"requestId\":\"u1\",\"traceback\":\"bad\xEF\xBF\xBD\\nstack "
          "traceback:\\n\\t[C]: in function 'error'\\n\\t[string \\\"run_segment\\\"]:1: in main "
          "chunk\",\"type\":\"error\"}",
          R"({"requestId":"u1","state":"idle","type":"status"})"}},
        {"completion that matches nothing",
         R"({"type":"completion_request","requestId":"c1","code":"zz_none","cursor":{"line":1,"column":8}})",
         {R"({"items":[],"requestId":"c1","type":"completion_response"})"}},
        {"completion of a member of o",
         R"({"type":"completion_request","requestId":"c2","code":"o.pl","cursor":{"line":1,"column":5}})",
         {R"({"items":[{"kind":"function","label":"play"}],"requestId":"c2","type":"completion_response"})"}},
        {"negative limit still answers",
         R"({"type":"completion_request","requestId":"c3","code":"o.pl","maxItems":-5,"cursor":{"line":1,"column":5}})",
         {R"({"items":[{"kind":"function","label":"play"}],"requestId":"c3","type":"completion_response"})"}},
        {"huge float limit is clamped, not undefined",
         R"({"type":"completion_request","requestId":"c4","code":"o.j","maxItems":1e300,"cursor":{"line":1.0,"column":4.7}})",
         {R"({"items":[{"kind":"function","label":"jump"},{"kind":"function","label":"jumpn"}],"requestId":"c4","type":"completion_response"})"}},
        // Line 1, column 1 has nothing in front of it, so every global
        // matches; the end of "zz_none" would match nothing.
        {"completion cursor that is not an object",
         R"({"type":"completion_request","requestId":"c5","code":"zz_none","cursor":3})",
         {}}, // checked below
        {"completion without code",
         R"({"type":"completion_request","requestId":"c6"})",
         {R"({"message":"missing or invalid string key: code","ok":false,"requestId":"c6","type":"error"})"}},
        {"unknown type",
         R"({"type":"Hello","requestId":"q"})",
         {R"({"message":"unknown command type","ok":false,"requestId":"q","type":"error"})"}},
        {"type member named with capitals",
         R"({"Type":"hello"})",
         {R"({"message":"unknown command type","ok":false,"type":"error"})"}},
        {"numeric type keeps a readable requestId",
         R"({"type":5,"requestId":"r9"})",
         {R"({"message":"[json.exception.type_error.302] type must be string, but is number","ok":false,"requestId":"r9","type":"error"})"}},
        {"frame that is an array",
         R"([1,2])",
         {R"({"message":"[json.exception.type_error.306] cannot use value() with array","ok":false,"type":"error"})"}},
        {"frame that is a string",
         R"("hello")",
         {R"({"message":"[json.exception.type_error.306] cannot use value() with string","ok":false,"type":"error"})"}},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> replies = session.exchange(c.frame);
        // The list of globals is too long and changeable to spell out, so the row with the
        // unusable cursor is checked for its type and for having items at all.
        if (c.replies.empty()) {
            // Asserted, since replies[0] is read next.
            ASSERT_EQ(replies.size(), 1u);
            const json reply = json::parse(replies[0]);
            EXPECT_EQ(reply["type"], "completion_response");
            EXPECT_FALSE(reply["items"].empty());
        } else {
            // Comparing whole vectors also catches an extra, missing or reordered reply.
            EXPECT_EQ(replies, c.replies);
        }
    }
}

TEST(RuntimeProtocol, FramesThatAreNotOneJsonValueAreRefusedWithTheParserText)
{
    RunningServer running;
    ProtocolSession session(running.port());
    // Among these are an unclosed object, a trailing comma, two values in a row and a comment:
    // forms that lenient parsers accept and this one must not. They go through one session, so
    // each refusal also has to leave the connection usable for the next frame.
    for (const std::string& frame : {std::string("{"), std::string(R"({"type":"ping",})"), std::string("{} {}"),
                                     std::string("// c\n{}"), std::string("")}) {
        SCOPED_TRACE(frame);
        // The order of the members here does not matter, since dump sorts them into message, ok,
        // type. There is no requestId because nothing could be read from the frame.
        const json expected = {{"type", "error"}, {"ok", false}, {"message", "invalid json: " + parseErrorOf(frame)}};
        EXPECT_EQ(session.exchange(frame), std::vector<std::string>{expected.dump()});
    }
}

TEST(RuntimeProtocol, BinaryFramesAreAnsweredLikeTextAndBadBytesAreReplacedInParseErrors)
{
    RunningServer running;
    ProtocolSession session(running.port());
    // The frame type must make no difference: the same JSON sent as text would get this pong.
    EXPECT_EQ(session.exchange(R"({"type":"ping","requestId":"b","ts":3})", /*binary=*/true),
              std::vector<std::string>{R"({"requestId":"b","ts":3,"type":"pong"})"});

    // The parser quotes the offending byte; the reply must still be valid
    // JSON (and so valid UTF-8) and reach the client.
    const std::vector<std::string> replies = session.exchange("{\"type\":\xff}", /*binary=*/true);
    ASSERT_EQ(replies.size(), 1u);
    // json::parse throws on invalid UTF-8, so this line is itself the check that the bad byte was
    // replaced.
    const json reply = json::parse(replies[0]);
    EXPECT_EQ(reply["type"], "error");
    // Only the prefix is compared, because the parser's text after it quotes the byte that had to
    // be replaced.
    EXPECT_EQ(reply["message"].get<std::string>().rfind("invalid json: ", 0), 0u);
    EXPECT_FALSE(reply.contains("requestId"));
}

TEST(RuntimeProtocol, RuntimeErrorCarriesItsTracebackAndTheChunkName)
{
    RunningServer running;
    ProtocolSession session(running.port());
    const auto replies = session.exchange(
        R"j({"type":"run_segment","requestId":"t1","code":"local function f() error('boom') end\nf()","filename":"tab.lua:selection"})j");
    // Running, error, idle: the error stands where a successful run has its result.
    ASSERT_EQ(replies.size(), 3u);
    const json error = json::parse(replies[1]);
    EXPECT_EQ(error["type"], "error");
    EXPECT_EQ(error["requestId"], "t1");
    EXPECT_EQ(error["message"], "[string \"tab.lua:selection\"]:1: boom");
    const std::string traceback = error["traceback"];
    // The traceback repeats the message as its first line, before the heading of the stack.
    EXPECT_EQ(traceback.rfind("[string \"tab.lua:selection\"]:1: boom\nstack traceback:\n", 0), 0u) << traceback;
    // The frame has this name because f() is a plain call statement. Written as "return f()" it
    // would be a tail call, and the stack would no longer show it so.
    EXPECT_NE(traceback.find("in local 'f'"), std::string::npos) << traceback;
    EXPECT_EQ(json::parse(replies[2])["state"], "idle");
}

TEST(RuntimeProtocol, PrintReachesTheConsoleBetweenRunningAndResultWithBadBytesReplaced)
{
    RunningServer running;
    ProtocolSession session(running.port());
    const auto replies =
        session.exchange(R"j({"type":"run_segment","requestId":"k","code":"print(1, nil, true)\nprint('ok\\255')"})j");
    // Running, one console message for each of the two prints, result, idle.
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(json::parse(replies[0])["state"], "running");
    const json first = json::parse(replies[1]);
    EXPECT_EQ(first["type"], "console");
    EXPECT_EQ(first["stream"], "stdout");
    EXPECT_EQ(first["source"], "lua");
    // The arguments of one print are joined with tabs, and the line break that print normally adds
    // is not part of the text.
    EXPECT_EQ(first["text"], "1\tnil\ttrue");
    EXPECT_TRUE(first["ts"].is_number_integer());
    // The bound tells the unit apart: a clock in seconds would give a number about a thousand
    // times too small.
    EXPECT_GT(first["ts"].get<std::int64_t>(), 1'600'000'000'000); // milliseconds since 1970
    // The escape is undone twice: JSON turns the doubled backslash into one, and Lua reads \255 as
    // the single byte 0xFF. That byte is never valid in UTF-8 and arrives as U+FFFD, which is EF
    // BF BD.
    EXPECT_EQ(json::parse(replies[2])["text"], "ok\xEF\xBF\xBD");
    EXPECT_EQ(json::parse(replies[3])["type"], "result");
}

TEST(RuntimeProtocol, ResetDropsGlobalsButKeepsLoopsAndAnswersInOrder)
{
    RunningServer running;
    ProtocolSession session(running.port());
    // Leaves two kinds of state behind: the globals kept and loop in the interpreter, and the loop
    // that o.create registers. The replies are not looked at, but the fence inside exchange makes
    // sure the run is over before the reset is sent.
    session.exchange(R"j({"type":"run_segment","requestId":"a","code":"kept = 5; loop = o.create()"})j");
    // A reset answers like a run, with "resetting" in place of "running". The extra parentheses
    // around the vector keep the preprocessor from taking the commas between its elements as
    // separators of macro arguments.
    EXPECT_EQ(session.exchange(R"({"type":"reset_vm","requestId":"z"})"),
              (std::vector<std::string>{R"({"requestId":"z","state":"resetting","type":"status"})",
                                        R"({"ok":true,"requestId":"z","type":"result"})",
                                        R"({"requestId":"z","state":"idle","type":"status"})"}));
    const auto replies =
        session.exchange(R"j({"type":"run_segment","requestId":"b","code":"print(kept, #o.list())"})j");
    // Running, one console line, result, idle; the line is read at index 1.
    ASSERT_EQ(replies.size(), 4u);
    // nil shows that the global kept is gone, and 1 that the loop made before the reset is still
    // listed although the variable that held it was dropped.
    EXPECT_EQ(json::parse(replies[1])["text"], "nil\t1");
    // A reset needs a requestId, unlike a ping, and the refusal is a single error with no
    // "resetting" status before it.
    EXPECT_EQ(session.exchange(R"({"type":"reset_vm"})"),
              std::vector<std::string>{
                  R"({"message":"missing or invalid string key: requestId","ok":false,"type":"error"})"});
}

} // namespace protocol_test
