#include "config/context_slot.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace vexil::config {
namespace {

TEST(ContextSlotTest, TheThreadFillsTheSlotAndGivesUpItsHold) {
    auto slot = std::make_shared<ContextSlot>();
    std::thread thread(context_builder_thread_main,
                       ContextBuilderTask{embedded_asset_table(), slot});
    thread.join();
    EXPECT_EQ(slot.use_count(), 1);
    const auto* context = std::get_if<AppContext>(&slot->content);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->config.identity.identifier, "app.thevexil");
    EXPECT_TRUE(context->assets.load_asset("/index.html"));
}

// Each kind of content is freed with the slot, once (the sanitizers of the test build watch).
TEST(ContextSlotTest, DroppingASlotFreesWhateverItHolds) {
    for (int kind = 0; kind < 3; ++kind) {
        auto slot = std::make_shared<ContextSlot>();
        if (kind == 1) slot->content = generate_app_context(embedded_asset_table());
        if (kind == 2)
            slot->content = std::make_exception_ptr(std::runtime_error("generator failed"));
        EXPECT_EQ(slot->content.index(), static_cast<std::size_t>(kind));
    }
    // A task that never ran gives its hold back when dropped.
    auto slot = std::make_shared<ContextSlot>();
    { ContextBuilderTask task{embedded_asset_table(), slot}; }
    EXPECT_EQ(slot.use_count(), 1);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(slot->content));
}

} // namespace
} // namespace vexil::config
