#include "base/c_handle.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vexil::testing {
namespace {

// A C library's handle and its free function, which records each handle it is given. The
// function returns a status, as many libraries' free functions do.
struct Thing {
    int id;
};
std::vector<int> freed;
int thing_free(Thing* thing) {
    freed.push_back(thing->id);
    return 0;
}
using ThingHandle = CHandle<Thing, thing_free>;

class CHandleTest : public ::testing::Test {
protected:
    void SetUp() override { freed.clear(); }
};

TEST_F(CHandleTest, FreesEachHandleOnceWhateverPathItsOwnershipTakes) {
    Thing a{1}, b{2}, c{3};
    {
        ThingHandle first(&a);
        ThingHandle moved = std::move(first);
        ThingHandle replaced(&b);
        replaced.reset(&c); // b goes now, c at the end of the scope
        EXPECT_EQ(freed, (std::vector<int>{2}));
        ThingHandle none;
    }
    EXPECT_EQ(freed, (std::vector<int>{2, 3, 1}));
}

} // namespace
} // namespace vexil::testing
