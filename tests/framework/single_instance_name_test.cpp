/*
 * Checks how an application identifier turns into a bus name. A table pairs each identifier with
 * the exact name expected, or with nullopt when the result would be too long, and one
 * parameterised test body compares the two.
 */
#include "framework/single_instance_name.hpp"

#include <gtest/gtest.h>

namespace vexil {
namespace {

struct NameCase {
    const char* label;
    std::string identifier;
    std::optional<std::string> name;
};

class SingleInstanceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SingleInstanceNameTest, IsAValidBusName) {
    EXPECT_EQ(single_instance_bus_name(GetParam().identifier), GetParam().name);
}

// ".SingleInstance" has 15 characters, so "a." and 238 letters give 2 + 238 + 15 = 255, the
// longest name D-Bus allows; one letter more gives nullopt. "é" is two bytes in UTF-8 and each
// becomes "_", so with the space "vé xil" turns into "v___xil".
INSTANTIATE_TEST_SUITE_P(
    Identifiers, SingleInstanceNameTest,
    ::testing::Values(NameCase{"reverse_dns", "app.thevexil", "app.thevexil.SingleInstance"},
                      NameCase{"hyphen_and_underscore_kept", "app.the-vexil_x",
                               "app.the-vexil_x.SingleInstance"},
                      NameCase{"one_part", "vexil", "vexil.SingleInstance"},
                      NameCase{"digit_first", "app.3d.x9", "app._3d.x9.SingleInstance"},
                      NameCase{"other_characters", "app.vé xil+1", "app.v___xil_1.SingleInstance"},
                      NameCase{"empty_parts", ".app..x.", "_.app._.x._.SingleInstance"},
                      NameCase{"empty", "", "_.SingleInstance"},
                      NameCase{"longest", "a." + std::string(238, 'b'),
                               "a." + std::string(238, 'b') + ".SingleInstance"},
                      NameCase{"too_long", "a." + std::string(239, 'b'), std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace vexil
