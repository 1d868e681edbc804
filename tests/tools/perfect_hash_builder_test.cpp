/*
 * Checks the layout that place_key_sets computes by redoing the lookup on its result. One hash key
 * serves all sets of a call, while each set has displacements and slots of its own. The tests
 * therefore follow each key from hash to bucket to slot, and also cover sizing, repeatability, the
 * empty set and repeated keys.
 */
#include "tools/perfect_hash_builder.hpp"

#include <gtest/gtest.h>
#include <set>
#include <stdexcept>

namespace vexil::tools {
namespace {

std::vector<std::string> numbered_keys(std::size_t n) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i)
        keys.push_back("/assets/file-" + std::to_string(i) + ".js");
    return keys;
}

TEST(PerfectHashBuilderTest, BucketsHoldFiveKeysRoundedUp) {
    // Zero keys need zero buckets, so a lookup must not take a remainder by the bucket count of an
    // empty map.
    EXPECT_EQ(bucket_count(0), 0u);
    EXPECT_EQ(bucket_count(1), 1u);
    EXPECT_EQ(bucket_count(3), 1u);
    EXPECT_EQ(bucket_count(5), 1u);
    EXPECT_EQ(bucket_count(6), 2u);
    EXPECT_EQ(bucket_count(695), 139u);
}

TEST(PerfectHashBuilderTest, EveryKeyGetsASlotOfItsOwnThatTheLookupComputes) {
    for (const std::size_t n : {1u, 2u, 3u, 7u, 100u, 1000u}) {
        const auto keys = numbered_keys(n);
        const SharedLayouts shared = place_key_sets({keys});
        const PerfectHashLayout& layout = shared.layouts.at(0);
        // Fatal, because the loop below takes a remainder by this size and indexes with it.
        ASSERT_EQ(layout.displacements.size(), bucket_count(n));
        std::set<std::uint32_t> slots;
        for (std::size_t i = 0; i < n; ++i) {
            const auto h = asset_format::perfect_hashes(keys[i], shared.hash_key);
            // The lookup in full: g picks the bucket, the bucket's displacement is combined with
            // the hashes, and the result is the slot for a table of n entries.
            const auto d = layout.displacements[h.g % layout.displacements.size()];
            const std::uint32_t slot =
                asset_format::displaced_index(h, d, static_cast<std::uint32_t>(n));
            EXPECT_EQ(slot, layout.slot_of[i]) << keys[i];
            slots.insert(slot);
        }
        // A set drops duplicates, so n distinct slots for n keys means no collision.
        EXPECT_EQ(slots.size(), n) << "two keys share a slot among " << n;
    }
}

TEST(PerfectHashBuilderTest, OneHashKeyServesAllMapsAndTheChoiceIsReproducible) {
    const auto assets = numbered_keys(300);
    const std::vector<std::string> pages = {"/index.html", "/terms.html", "/privacy.html"};
    const SharedLayouts first = place_key_sets({assets, pages});
    // The same input again: the generated sources can stay unchanged between builds only if the
    // choice does not vary.
    const SharedLayouts second = place_key_sets({assets, pages});
    ASSERT_EQ(first.layouts.size(), 2u);
    EXPECT_EQ(first.hash_key, second.hash_key);
    EXPECT_EQ(first.layouts[1].displacements, second.layouts[1].displacements);
    EXPECT_EQ(first.layouts[1].displacements.size(), 1u);
}

TEST(PerfectHashBuilderTest, EmptySetHasNoBucketsAndRepeatedKeysAreRefused) {
    // The outer braces hold one set that is itself empty, so there is still a layout at index 0.
    const SharedLayouts empty = place_key_sets({{}});
    EXPECT_TRUE(empty.layouts.at(0).displacements.empty());
    EXPECT_THROW(place_key_sets({{"/a", "/b", "/a"}}), std::invalid_argument);
}

} // namespace
} // namespace vexil::tools
