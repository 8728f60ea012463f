// The control port's pure pieces: line framing, request parsing, HTTP detection, reply writing,
// the lenient parameter readers, the port setting and the socket-owner lookup.
#include "control/control_params.h"
#include "control/control_server.h"
#include "control/control_wire.h"
#include "control/line_framer.h"
#include "control/peer_credentials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace morrowdale;
using json = nlohmann::json;

// `append` takes bytes as they arrive and `nextLine` hands out one complete line per call. An
// empty line comes back as an empty text, while no value means that the rest still lacks its line
// feed. Callers must keep the two apart, or a blank line would look like the end of the input.
TEST(ControlLineFramer, SplitsAtLineFeedsAcrossReadsAndKeepsTheRest) {
    LineFramer framer;
    ASSERT_TRUE(framer.append("{\"a\":1}\n\n{\"b\""));
    EXPECT_EQ(framer.nextLine(), "{\"a\":1}");
    EXPECT_EQ(framer.nextLine(), "");
    EXPECT_EQ(framer.nextLine(), std::nullopt);
    // Completes the `{"b"` left over from the first read, so the line is joined from two appends.
    ASSERT_TRUE(framer.append(":2}\r\ntail"));
    EXPECT_EQ(framer.nextLine(), "{\"b\":2}\r"); // the carriage return stays: JSON white space
    EXPECT_EQ(framer.nextLine(), std::nullopt);
    // Only the four bytes of "tail" remain, as lines already handed out no longer count.
    EXPECT_EQ(framer.pending(), 4u);
}

TEST(ControlLineFramer, RefusesAnUnterminatedLineBeyondItsCapacity) {
    // With 10 bytes held, 7 more would make 17, one over the capacity of 16. The append is refused
    // as a whole instead of being filled up to the limit.
    LineFramer framer(16);
    ASSERT_TRUE(framer.append(std::string(10, 'x')));
    EXPECT_FALSE(framer.append(std::string(7, 'x')));
    EXPECT_EQ(framer.pending(), 10u); // nothing of the refused bytes kept
    // Consumed lines make room again.
    LineFramer lines(16);
    // Each round adds 11 bytes. Two rounds would need 22 and overflow the capacity of 16, so the
    // loop passes only if every line taken out frees its space.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(lines.append("0123456789\n"));
        ASSERT_EQ(lines.nextLine(), "0123456789");
    }
}

TEST(ControlWire, ParsesOnlyObjectsWithinTheNestingLimit) {
    struct Case {
        std::string line;
        bool object;
    };
    // The enclosing object counts as a level. `deep` therefore reaches one level more than the
    // limit, while `shallow` lands exactly on it and must still parse.
    const std::string deep(control_wire::kMaxNestingDepth, '[');
    const std::string shallow(control_wire::kMaxNestingDepth - 1, '[');
    const Case cases[] = {
        {R"({"method":"status"})", true},
        {" {\"method\":\"status\"}\r", true},
        {"[1,2]", false},
        {"\"status\"", false},
        {"42", false},
        {"{\"method\":", false},
        {"   ", false},
        {"\r", false},
        {"{\"method\":\"st\xff\"}", false}, // not UTF-8
        {"{\"a\":" + deep + std::string(control_wire::kMaxNestingDepth, ']') + "}", false},
        {"{\"a\":" + shallow + std::string(control_wire::kMaxNestingDepth - 1, ']') + "}", true},
        {"{\"a\":\"" + deep + "\"}", true}, // brackets inside a string are text
        {R"({"a":"\"[[["})", true},
    };
    // Checks only whether an object came back. A request without a method still passes here, since
    // that is judged later with an error of its own.
    for (const Case& c : cases)
        EXPECT_EQ(control_wire::parseRequestObject(c.line).has_value(), c.object) << c.line;
}

TEST(ControlWire, RecognisesHttpRequestLinesAndHostHeaders) {
    struct Case {
        const char* line;
        bool http;
    };
    // A request line needs an upper-case method, a target and an HTTP version, so "POST /" alone
    // is not enough. The Host header matches in either case but needs its colon right after the
    // name, which rules out "Hostname". A trailing carriage return does no harm.
    const Case cases[] = {
        {"POST / HTTP/1.1", true},
        {"GET /control HTTP/1.0\r", true},
        {"OPTIONS * HTTP/1.1", true},
        {"Host: 127.0.0.1:7777", true},
        {"host:localhost", true},
        {R"({"method":"status"})", false},
        {"POST /", false},
        {"post / HTTP/1.1", false},
        {"Hostname: x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(control_wire::looksLikeHttp(c.line), c.http) << c.line;
}

TEST(ControlWire, RepliesAreCompactSortedAndEscapeSlashes) {
    // The keys are given out of order on purpose, nested ones included, to show that the written
    // reply sorts them at each level.
    const json reply =
        control_wire::successReply("a/b", {{"zeta", 1}, {"alpha", {{"y", "p/q"}, {"b", nullptr}}}});
    // In the raw string `\/` is two characters. JSON readers turn it back into a plain slash, so a
    // client sees its id "a/b" unchanged.
    EXPECT_EQ(control_wire::serializeReply(reply),
              R"({"id":"a\/b","jsonrpc":"2.0","result":{"alpha":{"b":null,"y":"p\/q"},"zeta":1}})");
    EXPECT_EQ(control_wire::serializeReply(control_wire::errorReply(nullptr, -32601, "x")),
              R"({"error":{"code":-32601,"message":"x"},"id":null,"jsonrpc":"2.0"})");
    // Text that is not UTF-8 cannot be written: the fixed reply, keys in its own order.
    EXPECT_EQ(control_wire::serializeReply(control_wire::successReply(1, "bad\xff")),
              std::string(control_wire::kNotSerialisableReply));
}

TEST(ControlParams, NumbersReadFromNumbersBooleansAndWholeNumericTexts) {
    struct Case {
        json value;
        std::optional<double> expected;
    };
    // A text must be a number from its first to its last character, so a space at either end rules
    // it out, while hexadecimal and exponents are fine. The texts with a zero byte are given a
    // length because they would otherwise end at that byte. Their literals are split since "\01"
    // would be read as one octal escape. A reader stopping at the zero byte would wrongly take the
    // last one as 1.
    const Case cases[] = {
        {2.5, 2.5},
        {"2.5", 2.5},
        {"1e3", 1000.0},
        {true, 1.0},
        {false, 0.0},
        {"0x10", 16.0},
        {"-4", -4.0},
        {" 2.5", std::nullopt},
        {"2.5 ", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
        {json::array(), std::nullopt},
        {json::object(), std::nullopt},
        {std::string("\0"
                     "1",
                     2),
         std::nullopt},
        {std::string("1\0"
                     "2",
                     3),
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doubleParam(json{{"x", c.value}}, "x"), c.expected) << c.value.dump();
    // An absent key gives the same empty result as a value of the wrong kind, so a caller that
    // words its errors differently must look for the key itself.
    EXPECT_EQ(doubleParam(json::object(), "x"), std::nullopt);
    // Infinity and NaN get through when written as text. A command that needs a finite number has
    // to check that for itself.
    const std::optional<double> inf = doubleParam(json{{"x", "inf"}}, "x");
    ASSERT_TRUE(inf);
    EXPECT_TRUE(std::isinf(*inf));
    // NaN is not equal to itself, so it could not be compared in the table above.
    EXPECT_TRUE(std::isnan(doubleParam(json{{"x", "nan"}}, "x").value()));
}

TEST(ControlParams, BooleansReadFromBooleansAndNumbersOnly) {
    struct Case {
        json value;
        std::optional<bool> expected;
    };
    // Any number but zero is true, even -2.5. Texts are refused, unlike in `doubleParam`, where a
    // numeric text is read.
    const Case cases[] = {
        {true, true},           {false, false},         {0, false}, {1, true}, {-2.5, true},
        {"true", std::nullopt}, {nullptr, std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(boolParam(json{{"x", c.value}}, "x"), c.expected) << c.value.dump();
    // No conversion in this direction: the number 5 does not become the text "5".
    EXPECT_EQ(stringParam(json{{"x", 5}}, "x"), std::nullopt);
    EXPECT_EQ(stringParam(json{{"x", "p"}}, "x"), u"p"_qs);
}

TEST(ControlPort, EnvironmentTextIsAPortOnlyWhenWhollyDecimalAndInRange) {
    struct Case {
        QByteArray text;
        std::optional<uint16_t> port;
    };
    // One plus sign is accepted, but no spaces. Zero is refused here although `start(0)` takes it
    // as a request for a free port. 70000 must be caught before narrowing to 16 bits, which would
    // turn it into 4464, and the last value does not even fit in 64 bits.
    const Case cases[] = {{"8080", 8080},
                          {"+8080", 8080},
                          {"65535", 65535},
                          {"0", std::nullopt},
                          {"70000", std::nullopt},
                          {" 8080", std::nullopt},
                          {"", std::nullopt},
                          {"80a", std::nullopt},
                          {"-1", std::nullopt},
                          {"++1", std::nullopt},
                          {"99999999999999999999", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(ControlServer::portFromText(c.text), c.port) << c.text.constData();
}

// The kernel's row for the client end of a connection decides. A client that sent and closed at
// once leaves a row of uid 0 and inode 0 (an orphan in FIN_WAIT2, or a time-wait entry): whose it
// was is unknown, so it is refused, also when we run as root.
TEST(ControlPeer, OnlyALiveSocketOfOurOwnUserIsServed) {
    constexpr uid_t kUser = 1000, kRoot = 0, kOther = 65534;
    // Any value but zero will do, since a nonzero inode marks a socket that a process still holds.
    constexpr uint32_t kInode = 4711;
    // `row` is empty when the lookup found nothing, and `us` is the user the server runs as.
    // Whether the socket is alive is judged before its owner: uid 0 with inode 0 is `gone` both
    // for user 1000, where the uids differ, and for root, where they match. The state counts as
    // well, so a held socket in time-wait or still connecting is `gone` too.
    struct Case {
        const char* what;
        std::optional<SocketRow> row;
        uid_t us;
        PeerVerdict verdict;
    } cases[] = {
        {"established", SocketRow{kUser, kInode, kTcpEstablished}, kUser, PeerVerdict::ours},
        {"root's own client", SocketRow{kRoot, kInode, kTcpEstablished}, kRoot, PeerVerdict::ours},
        {"half-closed, waiting for replies", SocketRow{kUser, kInode, kTcpFinWait2}, kUser,
         PeerVerdict::ours},
        {"half-closed, unacknowledged", SocketRow{kUser, kInode, kTcpFinWait1}, kUser,
         PeerVerdict::ours},
        {"close-wait", SocketRow{kUser, kInode, kTcpCloseWait}, kUser, PeerVerdict::ours},
        {"another user", SocketRow{kOther, kInode, kTcpEstablished}, kUser, PeerVerdict::otherUser},
        {"another user, we are root", SocketRow{kOther, kInode, kTcpEstablished}, kRoot,
         PeerVerdict::otherUser},
        {"root's client, we are a user", SocketRow{kRoot, kInode, kTcpEstablished}, kUser,
         PeerVerdict::otherUser},
        {"timewait FIN_WAIT2 row", SocketRow{0, 0, kTcpFinWait2}, kUser, PeerVerdict::gone},
        {"timewait FIN_WAIT2 row, we are root", SocketRow{0, 0, kTcpFinWait2}, kRoot,
         PeerVerdict::gone},
        {"time-wait row, we are root", SocketRow{0, 0, kTcpTimeWait}, kRoot, PeerVerdict::gone},
        {"orphan that still reads our uid", SocketRow{kUser, 0, kTcpEstablished}, kUser,
         PeerVerdict::gone},
        {"held but in time-wait", SocketRow{kRoot, kInode, kTcpTimeWait}, kRoot, PeerVerdict::gone},
        {"connecting", SocketRow{kUser, kInode, 2 /* SYN_SENT */}, kUser, PeerVerdict::gone},
        {"missing row", std::nullopt, kUser, PeerVerdict::unknown},
        {"missing row, we are root", std::nullopt, kRoot, PeerVerdict::unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judgePeer(c.row, c.us), c.verdict) << c.what;
        // The reason text is empty exactly when the peer is accepted, so the two functions cannot
        // disagree about a verdict.
        EXPECT_EQ(refusalReason(c.verdict, c.row).isEmpty(), c.verdict == PeerVerdict::ours)
            << c.what;
    }
    // The uid in the text comes from the row, so it names the socket's owner and not the server's
    // user.
    EXPECT_EQ(refusalReason(PeerVerdict::otherUser, SocketRow{kOther, kInode, kTcpEstablished}),
              "owned by uid 65534");
}
