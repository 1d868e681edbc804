#include "base/big_endian.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ostream>

namespace vexil {
namespace {

// Eight bytes as they stand on the wire and the number they hold; their first 2 and 4 bytes hold
// its top 16 and 32 bits.
struct BigEndianCase {
    const char* name;
    std::array<std::uint8_t, 8> wire;
    std::uint64_t value;

    std::uint16_t top16() const { return static_cast<std::uint16_t>(value >> 48); }
    std::uint32_t top32() const { return static_cast<std::uint32_t>(value >> 32); }
};

void PrintTo(const BigEndianCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr BigEndianCase kCases[] = {
    {"Zero", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"AllOnes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFFFFFFFFF},
    {"TopBitOnly", {0x80, 0, 0, 0, 0, 0, 0, 0}, 0x8000000000000000},
    {"LowBitOfEachWidth", {0, 1, 0, 1, 0, 0, 0, 1}, 0x0001000100000001},
    {"BelowTheTopBit", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 0x7FFFFFFFFFFFFFFE},
    {"EveryByteDistinct", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 0x0123456789ABCDEF},
};

class BigEndianTest : public ::testing::TestWithParam<BigEndianCase> {};

// A buffer of guard bytes with the case's bytes at offset at.
std::array<std::uint8_t, 24> placed(const BigEndianCase& c, std::size_t at) {
    std::array<std::uint8_t, 24> buffer;
    buffer.fill(0xA5);
    std::copy(c.wire.begin(), c.wire.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
    return buffer;
}

TEST_P(BigEndianTest, ReadsAtEveryAlignment) {
    const BigEndianCase& c = GetParam();
    for (std::size_t at = 0; at < 8; ++at) {
        SCOPED_TRACE(at);
        const auto buffer = placed(c, at);
        EXPECT_EQ(read_be16(buffer, at), c.top16());
        EXPECT_EQ(read_be32(buffer, at), c.top32());
        EXPECT_EQ(read_be64(buffer, at), c.value);
    }
}

// Each write puts exactly its field's bytes in wire order, leaves its neighbours alone and reads
// back as the number written.
TEST_P(BigEndianTest, WritesOnlyTheFieldAtEveryAlignment) {
    const BigEndianCase& c = GetParam();
    for (std::size_t at = 0; at < 8; ++at) {
        SCOPED_TRACE(at);
        std::array<std::uint8_t, 24> buffer;
        buffer.fill(0xA5);
        write_be16(buffer, at, c.top16());
        auto expected = placed(c, at);
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(at + 2), expected.end(), 0xA5);
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(read_be16(buffer, at), c.top16());

        buffer.fill(0xA5);
        write_be32(buffer, at, c.top32());
        expected = placed(c, at);
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(at + 4), expected.end(), 0xA5);
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(read_be32(buffer, at), c.top32());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BigEndianTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The readers and writers serve constant expressions too; a later write overlaps an earlier one.
constexpr std::array<std::uint8_t, 6> written_at_compile_time() {
    std::array<std::uint8_t, 6> b{};
    write_be32(b, 1, 0xDEADBEEF);
    write_be16(b, 4, 0x1234);
    return b;
}
static_assert(written_at_compile_time() ==
              std::array<std::uint8_t, 6>{0, 0xDE, 0xAD, 0xBE, 0x12, 0x34});
static_assert(read_be32(written_at_compile_time(), 2) == 0xADBE1234);

} // namespace
} // namespace vexil
