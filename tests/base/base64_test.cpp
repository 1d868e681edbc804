#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace vexil {
namespace {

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

} // namespace
} // namespace vexil
