/*
 * Checks that a request body is read from a GIO stream completely or reported as failed. A small
 * GInputStream type hands out known bytes in reads of limited length and can break off at a chosen
 * offset. The tests read it through read_request_body, which returns a new body, or
 * append_request_body, which continues an existing one up to a given size, and compare the result
 * with the bytes sent.
 */
#include "framework/gtk/request_body.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// A stream over a byte string that hands out at most `step` bytes per read, as a stream fed by
// another process does, and fails with G_IO_ERROR_CONNECTION_CLOSED once `fail_at` bytes have
// been read.
struct TrickleStream {
    // Must stay the first member: GObject casts between the stream and its parent by using the
    // same address.
    GInputStream parent_instance;
    // Borrowed, so the bytes must outlive the stream.
    const vexil::Bytes* data;
    gsize offset;
    gsize step;
    gsize fail_at;
};
struct TrickleStreamClass {
    GInputStreamClass parent_class;
};
// Generates trickle_stream_get_type() and expects the two init functions below under exactly these
// names.
G_DEFINE_TYPE(TrickleStream, trickle_stream, G_TYPE_INPUT_STREAM)

static gssize trickle_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                           GError** failure) {
    auto* self = reinterpret_cast<TrickleStream*>(stream);
    // Tested before anything is copied, so fail_at 0 fails the first read. It also keeps fail_at -
    // offset below from wrapping around.
    if (self->offset >= self->fail_at) {
        g_set_error_literal(failure, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED,
                            "the peer went away");
        return -1;
    }
    // The smallest of four limits wins. With step 100000, fail_at 1048581 and a large enough
    // count, ten reads give 100000 bytes each, the next gives 48581, and the one after that fails.
    // When the data is used up n is 0, which GInputStream takes as the end of the stream.
    const gsize n = std::min(
        {count, self->step, self->data->size() - self->offset, self->fail_at - self->offset});
    if (n > 0) std::memcpy(buffer, self->data->data() + self->offset, n);
    self->offset += n;
    return static_cast<gssize>(n);
}

static void trickle_stream_class_init(TrickleStreamClass* type) {
    G_INPUT_STREAM_CLASS(type)->read_fn = trickle_read;
}
static void trickle_stream_init(TrickleStream*) {}

namespace vexil::testing {
namespace {

struct StreamUnref {
    void operator()(GInputStream* s) const { g_object_unref(s); }
};
using Stream = std::unique_ptr<GInputStream, StreamUnref>;

// Keeps a pointer to data, so callers pass a named variable and not a temporary. The default
// fail_at lies beyond any body, which means the stream ends normally.
Stream trickle(const Bytes& data, gsize step, gsize fail_at = G_MAXSIZE) {
    // GObject clears a new instance to zero, so offset starts at 0 without being set.
    auto* stream = static_cast<TrickleStream*>(g_object_new(trickle_stream_get_type(), nullptr));
    stream->data = &data;
    stream->step = step;
    stream->fail_at = fail_at;
    return Stream(G_INPUT_STREAM(stream));
}

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    // The shifted term adds one for each 2048 bytes, so neighbouring stretches differ: byte 0 is 0
    // and byte 2048 is 1 after the cut to eight bits.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
    return bytes;
}

struct WholeCase {
    const char* name;
    std::size_t size;
    gsize step; // the most one read hands out
};

class RequestBodyWhole : public ::testing::TestWithParam<WholeCase> {};

// Bodies around the reader's 1 MiB pieces, in reads that are whole, short and odd-sized.
TEST_P(RequestBodyWhole, ArrivesByteForByte) {
    const Bytes sent = pattern(GetParam().size);
    Stream stream = trickle(sent, GetParam().step);
    auto body = read_request_body(stream.get());
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(body->size(), sent.size());
    EXPECT_TRUE(*body == sent);
}

// Reads of 65521 bytes do not line up with a piece: 16 of them give 1048336 bytes, 240 short of 1
// MiB, so a read has to be cut at the boundary or carried across it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RequestBodyWhole,
    ::testing::Values(WholeCase{"Empty", 0, G_MAXSIZE}, WholeCase{"OneByte", 1, G_MAXSIZE},
                      WholeCase{"OnePieceExactly", 1 << 20, G_MAXSIZE},
                      WholeCase{"OnePiecePlusOne", (1 << 20) + 1, G_MAXSIZE},
                      WholeCase{"SeveralPiecesInOddReads", (3 << 20) + 7, 65521},
                      WholeCase{"ByteByByte", 4099, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestBody, ABrokenStreamFailsWithItsErrorInsteadOfAShortBody) {
    const Bytes sent = pattern((2 << 20) + 5);
    // The stream breaks before the first byte, exactly where the first 1 MiB piece is full, and
    // one byte before the end. Even the last must not pass for a complete body.
    for (const gsize fail_at : {gsize{0}, gsize{1} << 20, sent.size() - 1}) {
        Stream stream = trickle(sent, 100000, fail_at);
        auto body = read_request_body(stream.get());
        ASSERT_FALSE(body.ok()) << "failing at " << fail_at;
        EXPECT_EQ(body.error(), "the request body could not be read: the peer went away");
    }
}

// most counts the whole body including the bytes it already had, so the stream may add at most
// most - had.
struct AppendCase {
    const char* name;
    std::size_t had;  // bytes already in the body
    std::size_t sent; // bytes the stream holds
    std::size_t most; // the room the body may fill
    bool ok;
};

class RequestBodyAppend : public ::testing::TestWithParam<AppendCase> {};

// A piece goes on where its body ended; a stream longer than the room left fails instead of
// growing the body past its announced size.
TEST_P(RequestBodyAppend, FillsTheRoomAndNoMore) {
    const AppendCase& c = GetParam();
    const Bytes sent = pattern(c.sent);
    // The earlier bytes get a fixed value so that the check below notices if the new piece
    // overwrites or shifts them.
    Bytes body(c.had, 0x11);
    body.reserve(c.most);
    Stream stream = trickle(sent, 65521);
    const Status appended = append_request_body(stream.get(), body, c.most);
    if (!c.ok) {
        ASSERT_FALSE(appended.ok());
        EXPECT_EQ(appended.error(),
                  "the request body could not be read: it is longer than its announced size");
        // The room is filled to the last byte before the surplus is noticed. In OneByteTooMany the
        // body goes from 3 to 5 MiB, and the one byte left in the stream causes the error.
        EXPECT_EQ(body.size(), c.most);
        return;
    }
    ASSERT_TRUE(appended.ok()) << appended.error();
    ASSERT_EQ(body.size(), c.had + c.sent);
    EXPECT_TRUE(std::all_of(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(c.had),
                            [](std::uint8_t b) { return b == 0x11; }));
    EXPECT_TRUE(
        std::equal(sent.begin(), sent.end(), body.begin() + static_cast<std::ptrdiff_t>(c.had)));
}

// EmptyStream has 7 bytes of 7, so there is no room at all, and that is still a success because
// the stream brings nothing. MoreThanAStepTooMany offers 3 MiB for a room of 1 MiB.
INSTANTIATE_TEST_SUITE_P(
    Rooms, RequestBodyAppend,
    ::testing::Values(AppendCase{"FirstPieceOfSeveral", 0, (2 << 20) + 3, 5 << 20, true},
                      AppendCase{"LastPieceFillsTheRoomExactly", 3 << 20, 2 << 20, 5 << 20, true},
                      AppendCase{"EmptyStream", 7, 0, 7, true},
                      AppendCase{"OneByteTooMany", 3 << 20, (2 << 20) + 1, 5 << 20, false},
                      AppendCase{"MoreThanAStepTooMany", 0, 3 << 20, 1 << 20, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestBody, AFailingStreamLeavesWhatArrivedAndSaysWhy) {
    const Bytes sent = pattern(3 << 20);
    Bytes body;
    // The break comes five bytes into the second 1 MiB piece, so the body must keep a full piece
    // and also the start of an unfinished one.
    Stream stream = trickle(sent, 100000, (1 << 20) + 5);
    const Status appended = append_request_body(stream.get(), body, sent.size());
    EXPECT_EQ(appended.error(), "the request body could not be read: the peer went away");
    // An exact size shows both that no arrived byte was dropped and that no unfilled space was
    // left at the end of the body.
    EXPECT_EQ(body.size(), (1u << 20) + 5);
}

} // namespace
} // namespace vexil::testing
