// How the application context travels from the context thread back to start-up: a shared
// result slot with two holds (start-up's and the thread task's), filled once by the thread with
// the finished context or with the failure that stopped it. Start-up starts the thread, joins it
// and only then takes the content out, so it never reads a half-written slot.
#pragma once

#include "config/app_context.hpp"

#include <exception>
#include <memory>
#include <variant>

namespace vexil::config {

struct ContextSlot {
    // Empty, the finished context, or the failure that stopped the context thread.
    std::variant<std::monostate, AppContext, std::exception_ptr> content;
};

// What the context thread is given: the asset table that the context takes over, and the
// thread's hold on the slot. Destroying a task that never ran drops both.
struct ContextBuilderTask {
    EmbeddedAssetTable assets;
    std::shared_ptr<ContextSlot> slot;
};

// The entry the context thread's task calls; it forwards to generate_app_context.
AppContext build_app_context(EmbeddedAssetTable assets);

// The body of the context thread: builds the context, moves it (or the failure that stopped the
// build) into the slot, then gives up the thread's hold. Context thread only.
void context_builder_thread_main(ContextBuilderTask task) noexcept;

} // namespace vexil::config
