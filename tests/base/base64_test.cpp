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
    for (const char* bad : {"Zm9", "Zm9vY===", "Zm=vYg==", "Zm9v\nYg==", "Zm9vYg=a", "Zm9vYh==", "Zm9vYmE=a",
                            "Zm9vYmF=", "Zm9vYg", " Zm9vYg==", "Zm9vYg== ", "Zm9v Yg=="})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

} // namespace
} // namespace vexil
