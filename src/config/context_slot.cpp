#include "config/context_slot.hpp"

namespace vexil::config {

AppContext build_app_context(EmbeddedAssetTable assets) {
    return generate_app_context(assets);
}

void context_builder_thread_main(ContextBuilderTask task) noexcept {
    try {
        task.slot->content = build_app_context(task.assets);
    } catch (...) {
        task.slot->content = std::current_exception();
    }
    // The hold is given up after the write; the reference count's release ordering makes the
    // content visible to whoever drops the last hold.
    task.slot.reset();
}

} // namespace vexil::config
