/*
 * Feeds raw HTTP/1 responses to HttpResponseReader and compares what comes out with one expected
 * line of text. read_response drives a reader through its whole life: next() until it asks for
 * more, then the following piece, and end_of_input() if the pieces run out before the response is
 * complete. The Framing table puts each row through it under different cuts of the same bytes. The
 * last two tests cover the size bounds and the header list, which that line of text does not show.
 */
#include "deskhost/host_proxy_response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexil::deskhost {
namespace {

using Event = HttpResponseReader::Event;

// What the reader makes of a response that arrives in these pieces: "<status> len=<declared
// length or -> <body>", then " <eof>" when only the connection's end completed it, or
// " ! head: <text>" / " ! response: <text>" for a failure before or after the head was read.
std::string read_response(const std::vector<std::string_view>& pieces) {
    HttpResponseReader reader;
    std::string out;
    // Keeps what was read before the failure, as in "200 len=- ab ! response: ...". head_read()
    // can be true before the head event is delivered: a bad Content-Length gives " ! response:
    // ..." with no status in front.
    const auto failed = [&](const std::string& text) {
        return out + " ! " + (reader.head_read() ? "response: " : "head: ") + text;
    };
    for (std::string_view piece : pieces) {
        std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                            piece.size());
        // One piece can hold several events, so next() is called until it wants more; it takes
        // what it has used off the front of input.
        for (bool more = true; more;) {
            auto step = reader.next(input);
            if (!step) return failed(step.error());
            switch (step->event) {
            case Event::need_more:
                // The next piece gets a span of its own, so bytes still in input here would be
                // lost.
                EXPECT_TRUE(input.empty()) << "asked for more with input left";
                more = false;
                break;
            case Event::head: {
                const auto& length = reader.head().content_length;
                out = std::to_string(reader.head().status) +
                      " len=" + (length ? std::to_string(*length) : "-") + " ";
                break;
            }
            case Event::body:
                // An empty body event would leave no trace in the string, so it is caught here.
                EXPECT_FALSE(step->body.empty());
                out.append(reinterpret_cast<const char*>(step->body.data()), step->body.size());
                break;
            // Bytes after the end of the response stay unread: with a length of 2, "abcd" gives
            // "ab".
            case Event::done: return out;
            }
        }
    }
    // Reached only when no piece completed the response. The end is right for a body with neither
    // length nor chunks, and an error before or inside a head or in the middle of a sized or
    // chunked body.
    if (Status ended = reader.end_of_input(); !ended) return failed(ended.error());
    return out + " <eof>";
}

struct ResponseCase {
    // Also the last part of the test's name, so it takes only letters, digits and underscores and
    // must be unique in the table.
    const char* name;
    std::string raw;
    std::string expected;
};

// Without this, GoogleTest would print the parameter as raw bytes.
void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.name;
}

class ResponseReaderTest : public ::testing::TestWithParam<ResponseCase> {};

// Whole, split in two at every byte, and a byte at a time: the way the bytes arrive never
// changes the outcome.
TEST_P(ResponseReaderTest, ReadsTheSameHoweverTheBytesArrive) {
    const std::string_view raw = GetParam().raw;
    EXPECT_EQ(read_response({raw}), GetParam().expected);
    // Starting at 1 leaves neither half empty. An empty raw skips this loop and gives no pieces at
    // all below, which must read the same as the one empty piece above.
    for (std::size_t at = 1; at < raw.size(); ++at)
        ASSERT_EQ(read_response({raw.substr(0, at), raw.substr(at)}), GetParam().expected)
            << "split at " << at;
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < raw.size(); ++at)
        bytes.push_back(raw.substr(at, 1));
    EXPECT_EQ(read_response(bytes), GetParam().expected);
}

// Has no blank line yet, so that rows can add headers; kChunked closes its head, so its rows go on
// with the chunks.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";

// A Content-Length too large for 64 bits is capped at 18446744073709551615, and the body then ends
// short; a chunk size that large is refused. Equal lengths count as one, so "2, 2" and "02" give
// 2. In Chunked, 3 and 2 bytes make "abcde": the extension after ";" and the trailer are dropped.
// A 304 is complete after its head although it declares 10. Bad lengths and codings fail before
// the head event, so their text has no status; bad chunks fail after it.
INSTANTIATE_TEST_SUITE_P(
    Framing, ResponseReaderTest,
    ::testing::Values(
        ResponseCase{"Sized", kOk + "Content-Length: 3\r\n\r\nabc", "200 len=3 abc"},
        ResponseCase{"SizedStopsAtItsLength", kOk + "content-length: 2\r\n\r\nabcd",
                     "200 len=2 ab"},
        ResponseCase{"ZeroLength", kOk + "Content-Length: 0\r\n\r\n", "200 len=0 "},
        ResponseCase{"LengthRepeatedWithOneValue",
                     kOk + "Content-Length: 2, 2\r\nContent-Length: 02\r\n\r\nab", "200 len=2 ab"},
        ResponseCase{"LengthBeyondSixtyFourBits",
                     kOk + "Content-Length: 99999999999999999999\r\n\r\nvv",
                     "200 len=18446744073709551615 vv ! response: the connection ended before "
                     "the end of the body"},
        ResponseCase{"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\n\r\nxyz", "204 len=- "},
        ResponseCase{"NotModifiedIgnoresItsLength",
                     "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", "304 len=10 "},
        ResponseCase{"ToTheEnd", "HTTP/1.0 200 OK\r\n\r\nabc", "200 len=- abc <eof>"},
        ResponseCase{"NoReasonPhrase", "HTTP/1.1 200\r\n\r\n", "200 len=-  <eof>"},
        ResponseCase{"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 1\n\nz", "200 len=1 z"},
        ResponseCase{"Chunked",
                     kChunked + "3\r\nabc\r\n2;name=value\r\nde\r\n0\r\nTrailer: x\r\n\r\nrest",
                     "200 len=- abcde"},
        ResponseCase{"ChunkedHexAndBareLineFeeds",
                     kOk + "transfer-encoding: Chunked\n\nA \n0123456789\n0\n\n",
                     "200 len=- 0123456789"},
        ResponseCase{"InterimAnswersAreSkipped",
                     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                     "HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nz",
                     "201 len=1 z"},
        ResponseCase{"LengthNotANumber", kOk + "Content-Length: 2x\r\n\r\nvv",
                     " ! response: invalid Content-Length"},
        ResponseCase{"NegativeLength", kOk + "Content-Length: -1\r\n\r\n",
                     " ! response: invalid Content-Length"},
        ResponseCase{"EmptyLength", kOk + "Content-Length:\r\n\r\n",
                     " ! response: invalid Content-Length"},
        ResponseCase{"LengthListWithAHole", kOk + "Content-Length: 2,\r\n\r\nvv",
                     " ! response: invalid Content-Length"},
        ResponseCase{"TwoLengths", kOk + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nvvv",
                     " ! response: invalid Content-Length"},
        ResponseCase{"CodingAndLength",
                     kOk + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n",
                     " ! response: both Transfer-Encoding and Content-Length"},
        ResponseCase{"OtherCoding", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
                     " ! response: unsupported transfer coding"},
        ResponseCase{"ChunkedTwice", kOk + "Transfer-Encoding: chunked, chunked\r\n\r\n",
                     " ! response: unsupported transfer coding"},
        ResponseCase{"ChunkSizeNotHex", kChunked + "zz\r\n",
                     "200 len=-  ! response: invalid chunk size"},
        ResponseCase{"ChunkSizeBeyondSixtyFourBits", kChunked + "10000000000000000\r\n",
                     "200 len=-  ! response: invalid chunk size"},
        ResponseCase{"ChunkLongerThanItsSize", kChunked + "2\r\nabc\r\n0\r\n\r\n",
                     "200 len=- ab ! response: a chunk is longer than its size"},
        ResponseCase{"ChunkCutShort", kChunked + "3\r\nab",
                     "200 len=- ab ! response: the connection ended before the end of the body"},
        ResponseCase{"NoLastChunk", kChunked + "1\r\na\r\n",
                     "200 len=- a ! response: the connection ended before the end of the body"},
        ResponseCase{"NoStatusLine", "hello\r\n\r\n", " ! head: malformed status line"},
        ResponseCase{"TwoDigitStatus", "HTTP/1.1 20 OK\r\n\r\n", " ! head: malformed status line"},
        ResponseCase{"OtherVersion", "HTTP/2 200 OK\r\n\r\n", " ! head: malformed status line"},
        ResponseCase{"FoldedHeader", kOk + "A: b\r\n c\r\n\r\n", " ! head: folded header line"},
        ResponseCase{"BlankBeforeColon", kOk + "A : b\r\n\r\n", " ! head: malformed header line"},
        ResponseCase{"NoColon", kOk + "A\r\n\r\n", " ! head: malformed header line"},
        ResponseCase{"CarriageReturnInALine", kOk + "A: b\rc\r\n\r\n",
                     " ! head: malformed response head"},
        ResponseCase{"HeadCutShort", kOk + "Content-Le",
                     " ! head: the connection ended in the middle of the response head"},
        ResponseCase{"Nothing", "", " ! head: the connection ended without a response"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseReaderLimits, HeadAndTrailersAreBounded) {
    const auto header = [](std::size_t bytes) { return "X: " + std::string(bytes, 'h') + "\r\n"; };
    // kOk (17 bytes) + the header (its value + 5) + the closing line (2) = kMaxResponseHead.
    const std::string fits = kOk + header(kMaxResponseHead - 24) + "\r\n";
    // Guards the sum above: a change to kOk fails here first.
    ASSERT_EQ(fits.size(), kMaxResponseHead);
    EXPECT_EQ(read_response({fits}), "200 len=-  <eof>");
    // 17 + (kMaxResponseHead - 23 + 5) + 2 is kMaxResponseHead + 1, one byte too many.
    EXPECT_EQ(read_response({kOk + header(kMaxResponseHead - 23) + "\r\n"}),
              " ! head: the response head is too long");
    // No blank line closes this head: the bound has to hold while the head is still arriving, or
    // the reader would go on gathering bytes for one that never ends.
    EXPECT_EQ(read_response({kOk + header(kMaxResponseHead)}),
              " ! head: the response head is too long");
    // The head was complete, so this failure counts as one of the response.
    EXPECT_EQ(read_response({kChunked + "0\r\n" + header(kMaxResponseHead) + "\r\n"}),
              "200 len=-  ! response: the trailers are too long");
}

TEST(ResponseReaderHead, KeepsHeadersInOrderWithoutSurroundingBlanks) {
    HttpResponseReader reader;
    const std::string raw =
        kOk + "X-One:  a b \t\r\ncontent-TYPE: text/x\r\nX-One: second\r\nEmpty:\r\n\r\n";
    std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(raw.data()),
                                        raw.size());
    // The whole head is in input, so the first call delivers it.
    auto step = reader.next(input);
    ASSERT_TRUE(step);
    ASSERT_EQ(step->event, Event::head);
    const ResponseHead& head = reader.head();
    // The repeated X-One stays as two entries, neither merged nor replaced.
    ASSERT_EQ(head.headers.size(), 4u);
    EXPECT_EQ(head.headers[0].name, "X-One");
    EXPECT_EQ(head.headers[0].value, "a b");
    // Lookup ignores case and gives the first of repeated headers.
    EXPECT_EQ(*head.find("x-one"), "a b");
    EXPECT_EQ(*head.find("Content-Type"), "text/x");
    // A header with an empty value is still found; a null pointer means that there is no such
    // header.
    EXPECT_EQ(*head.find("empty"), "");
    EXPECT_EQ(head.find("content-length"), nullptr);
}

} // namespace
} // namespace vexil::deskhost
