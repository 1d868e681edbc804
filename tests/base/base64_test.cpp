#include "base/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

namespace vexil {
namespace {

// RFC 4648 read literally, one bit at a time: six bits a character, zero bits to fill the last
// one, "=" to a multiple of four. Slow and plainly right, against the encoder's wide paths.
std::string reference_base64(std::span<const std::uint8_t> bytes) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    const std::size_t bits = bytes.size() * 8;
    for (std::size_t at = 0; at < bits; at += 6) {
        int v = 0;
        for (std::size_t k = at; k < at + 6; ++k)
            v = v * 2 + (k < bits ? (bytes[k / 8] >> (7 - k % 8)) & 1 : 0);
        out += alphabet[v];
    }
    while (out.size() % 4 != 0)
        out += '=';
    return out;
}

// Every byte value at every offset within a group and every length through several turns of
// the encoder's 24- and 12-byte blocks, so that each way a block, the group loop and the padding
// can meet is covered. Each input is a buffer of its own, so that a read past its end shows under
// the address sanitizer.
TEST(Base64Test, EncodesLikeTheBitByBitDefinition) {
    Bytes data;
    for (int i = 0; i < 256 * 3 + 40; ++i)
        data.push_back(static_cast<std::uint8_t>(i * 167 + i / 256));
    const std::span<const std::uint8_t> all(data);
    for (std::size_t length = 0; length <= 64; ++length)
        for (std::size_t offset = 0; offset < 3; ++offset) {
            const Bytes input(data.begin() + offset, data.begin() + offset + length);
            EXPECT_EQ(base64_encode(input), reference_base64(input))
                << length << " from " << offset;
        }
    EXPECT_EQ(base64_encode(all), reference_base64(all));
    Bytes every_value(256);
    for (int v = 0; v < 256; ++v)
        every_value[v] = static_cast<std::uint8_t>(v);
    for (std::size_t offset = 0; offset < 3; ++offset) {
        const auto tail = std::span<const std::uint8_t>(every_value).subspan(offset);
        EXPECT_EQ(base64_encode(tail), reference_base64(tail)) << offset;
    }
}

// Random bytes of every length through many turns of the widest path, and some long ones, each
// in a buffer of its own, against OpenSSL's encoder.
TEST(Base64Test, EncodesRandomBytesLikeOpenSsl) {
    std::mt19937 random(20261218);
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 400; ++length)
        lengths.push_back(length);
    for (std::size_t length : {4093, 4094, 4095, 65536, 65537, 65538, 1048575})
        lengths.push_back(length);
    for (std::size_t length : lengths) {
        Bytes input(length);
        for (std::uint8_t& b : input)
            b = static_cast<std::uint8_t>(random());
        std::string expected((length + 2) / 3 * 4 + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                            input.data(), static_cast<int>(length));
        expected.resize(static_cast<std::size_t>(written));
        ASSERT_EQ(base64_encode(input), expected) << length;
    }
}

TEST(Base64Test, RoundTripsEveryLengthAndByte) {
    Bytes data;
    for (int i = 0; i < 300; ++i) {
        const std::string text = base64_encode(data);
        EXPECT_EQ(text.size() % 4, 0u);
        auto back = base64_decode(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, data);
        data.push_back(static_cast<std::uint8_t>(i * 37));
    }
}

TEST(Base64Test, KnownVectorsAndRefusals) {
    const std::string foobar = "foobar";
    EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(foobar.data()), 4}), "Zm9vYg==");
    for (const char* bad :
         {"Zm9", "Zm9vY===", "Zm=vYg==", "Zm9v\nYg==", "Zm9vYg=a", "Zm9vYh==", "Zm9vYmE=a",
          "Zm9vYmF=", "Zm9vYg", " Zm9vYg==", "Zm9vYg== ", "Zm9v Yg=="})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

// Bytes that arrive in pieces give the text of the whole, wherever the pieces split the groups
// of three: every split of a text into three pieces, empty pieces included.
TEST(Base64Test, WriterGivesTheWholeTextWhereverThePiecesSplit) {
    Bytes data;
    for (int i = 0; i < 11; ++i)
        data.push_back(static_cast<std::uint8_t>(0xF0 + i * 29));
    const std::span<const std::uint8_t> all(data);
    for (std::size_t length = 0; length <= data.size(); ++length)
        for (std::size_t a = 0; a <= length; ++a)
            for (std::size_t b = a; b <= length; ++b) {
                Base64Writer writer;
                writer.reserve(a);
                writer.append(all.subspan(0, a));
                writer.append(all.subspan(a, b - a));
                writer.append(all.subspan(b, length - b));
                EXPECT_EQ(writer.finish(), base64_encode(all.subspan(0, length)))
                    << length << " " << a << " " << b;
                EXPECT_EQ(writer.finish(), "") << "a finished writer starts empty";
            }
}

// Room handed to a writer lends its memory, never its text.
TEST(Base64Test, WriterGivenUsedRoomWritesOnlyItsOwnText) {
    std::string room(4096, '#');
    const char* kept = room.data();
    Base64Writer writer(std::move(room));
    const Bytes data = {'a', 'b', 'c', 'd'};
    writer.append(data);
    const std::string text = writer.finish();
    EXPECT_EQ(text, "YWJjZA==");
    EXPECT_EQ(text.data(), kept) << "the room's memory was not used";
}

// A finished text serves as the next writer's room, as kept answers do: a shorter text after a
// longer one leaves none of the longer one's tail, and a longer one after it grows over the
// shorter one's end, in the same memory while it has the capacity.
TEST(Base64Test, WriterReusesFinishedTextsOfAnyLength) {
    Bytes data;
    for (int i = 0; i < 300; ++i)
        data.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    const std::span<const std::uint8_t> all(data);
    std::string room;
    room.reserve(512);
    const char* memory = room.data();
    for (std::size_t length : {300, 10, 0, 1, 299, 200, 2}) {
        Base64Writer writer(std::move(room));
        writer.reserve(length);
        writer.append(all.subspan(0, length / 2));
        writer.append(all.subspan(length / 2, length - length / 2));
        room = writer.finish();
        EXPECT_EQ(room, base64_encode(all.subspan(0, length))) << length;
        EXPECT_EQ(room.data(), memory) << length;
    }
}

// Pieces long enough for the wide path, split so that a carried group, a block and the group
// loop meet in every arrangement.
TEST(Base64Test, WriterSplitsLongPiecesAnywhere) {
    Bytes data;
    for (int i = 0; i < 80; ++i)
        data.push_back(static_cast<std::uint8_t>(255 - i * 53));
    const std::span<const std::uint8_t> all(data);
    const std::string whole = reference_base64(all);
    for (std::size_t a = 0; a <= data.size(); ++a)
        for (std::size_t b = a; b <= data.size(); b += 7) {
            Base64Writer writer;
            writer.append(all.subspan(0, a));
            writer.append(all.subspan(a, b - a));
            writer.append(all.subspan(b));
            EXPECT_EQ(writer.finish(), whole) << a << " " << b;
        }
}

} // namespace
} // namespace vexil
