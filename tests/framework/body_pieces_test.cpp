#include "framework/gtk/body_pieces.hpp"

#include <gtest/gtest.h>

namespace vexil::testing {
namespace {

constexpr const char* kOutOfOrder =
    "the request body could not be read: a piece of it came out of order";

BodyPiece piece(std::size_t offset, std::uint64_t call = 1, std::uint64_t generation = 1,
                std::string label = "main", std::size_t size = 10) {
    return {std::move(label), generation, call, size, offset};
}

// Takes the body a piece goes on, appends the piece's bytes and keeps it unless it is whole.
Result<Bytes> deliver(BodyPieces& pieces, const BodyPiece& p, const Bytes& bytes) {
    auto body = pieces.take(p);
    if (!body) return body;
    body->insert(body->end(), bytes.begin(), bytes.end());
    if (body->size() < p.size) pieces.put(p, *body);
    return body;
}

TEST(BodyPieces, PiecesInOrderMakeTheWholeBodyWithRoomForItFromTheStart) {
    BodyPieces pieces;
    auto first = pieces.take(piece(0));
    ASSERT_TRUE(first.ok());
    EXPECT_GE(first->capacity(), 10u);
    first->insert(first->end(), {1, 2, 3, 4});
    pieces.put(piece(0), std::move(*first));
    ASSERT_TRUE(deliver(pieces, piece(4), {5, 6, 7}).ok());
    auto whole = deliver(pieces, piece(7), {8, 9, 10});
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(*whole, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // The finished body is no longer kept: its call cannot go on.
    EXPECT_EQ(pieces.take(piece(10)).error(), kOutOfOrder);
}

struct RefusedCase {
    const char* name;
    BodyPiece second; // the piece after a first one of 4 bytes of call 1 on page 1 of "main"
};

class BodyPiecesRefused : public ::testing::TestWithParam<RefusedCase> {};

// A piece that does not go on where its own body ended is refused, and that body is dropped:
// the call can only fail now.
TEST_P(BodyPiecesRefused, AndTheBodyIsDropped) {
    BodyPieces pieces;
    ASSERT_TRUE(deliver(pieces, piece(0), {1, 2, 3, 4}).ok());
    EXPECT_EQ(pieces.take(GetParam().second).error(), kOutOfOrder);
    EXPECT_EQ(pieces.take(piece(4)).error(), kOutOfOrder);
}

INSTANTIATE_TEST_SUITE_P(Pieces, BodyPiecesRefused,
                         ::testing::Values(RefusedCase{"Gap", piece(5)},
                                           RefusedCase{"Overlap", piece(3)},
                                           RefusedCase{"OtherSize", piece(4, 1, 1, "main", 11)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BodyPieces, APieceOfACallThatNeverBeganIsRefused) {
    BodyPieces pieces;
    ASSERT_TRUE(deliver(pieces, piece(0, 1), {1, 2, 3, 4}).ok());
    for (const BodyPiece& stranger : {piece(4, 2), piece(4, 1, 2), piece(4, 1, 1, "second")})
        EXPECT_EQ(pieces.take(stranger).error(), kOutOfOrder);
    EXPECT_TRUE(deliver(pieces, piece(4, 1), {5}).ok()); // the call itself goes on
}

TEST(BodyPieces, AWindowsBodiesGoWithItsPageAndNoOtherWindows) {
    BodyPieces pieces;
    ASSERT_TRUE(deliver(pieces, piece(0, 1), {1}).ok());
    ASSERT_TRUE(deliver(pieces, piece(0, 2), {1}).ok());
    ASSERT_TRUE(deliver(pieces, piece(0, 1, 1, "second"), {1}).ok());
    pieces.forget("main");
    EXPECT_EQ(pieces.take(piece(1, 1)).error(), kOutOfOrder);
    EXPECT_EQ(pieces.take(piece(1, 2)).error(), kOutOfOrder);
    EXPECT_TRUE(pieces.take(piece(1, 1, 1, "second")).ok());
}

TEST(BodyPieces, ANewPageOfTheWindowDropsWhatOlderPagesLeftUnfinished) {
    BodyPieces pieces;
    ASSERT_TRUE(deliver(pieces, piece(0, 1, 1), {1}).ok());
    ASSERT_TRUE(deliver(pieces, piece(0, 7, 1, "second"), {1}).ok());
    // Page 2 of "main" begins a body of its own call 1: page 1's is gone, "second"'s stays.
    ASSERT_TRUE(deliver(pieces, piece(0, 1, 2), {9}).ok());
    EXPECT_EQ(pieces.take(piece(1, 1, 1)).error(), kOutOfOrder);
    EXPECT_TRUE(pieces.take(piece(1, 7, 1, "second")).ok());
    auto current = deliver(pieces, piece(1, 1, 2), {2});
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(*current, (Bytes{9, 2}));
}

TEST(BodyPieces, ABodyTooLargeForMemoryIsRefusedAtItsFirstPiece) {
    BodyPieces pieces;
    EXPECT_EQ(pieces.take(piece(0, 1, 1, "main", SIZE_MAX)).error(),
              "the request body could not be read: Cannot allocate memory (os error 12)");
}

} // namespace
} // namespace vexil::testing
