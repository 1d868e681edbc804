#include "plugins/resource_table.hpp"

namespace vexil::plugins {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    const ResourceId rid = next_++;
    resources_.emplace(rid, std::move(resource));
    return rid;
}

Result<std::shared_ptr<Resource>> ResourceTable::find(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return error("resource id " + std::to_string(rid) + " is invalid");
    return it->second;
}

Status ResourceTable::close(ResourceId rid) {
    std::shared_ptr<Resource> dropped;
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return error("resource id " + std::to_string(rid) + " is invalid");
    // Destroyed after the lock is given up, so that a resource's destructor may use the table.
    dropped = std::move(it->second);
    resources_.erase(it);
    return {};
}

ResourceTable& resource_table(AppHandle& app) {
    // Two first uses at once both offer a table; the registry keeps the first.
    app.state().manage(std::make_shared<ResourceTable>());
    return *app.state().find<ResourceTable>();
}

} // namespace vexil::plugins
