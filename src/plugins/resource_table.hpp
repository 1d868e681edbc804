// Objects that a page holds by number across calls (open files, line readers, stores): the
// framework's resource table, one per application, reached through its managed state. A
// resource lives until the page closes it ("plugin:resources|close") or the process ends.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/app_handle.hpp"
#include "base/result.hpp"

namespace vexil::plugins {

class Resource {
public:
    virtual ~Resource() = default;
};

using ResourceId = std::uint32_t;

class ResourceTable {
public:
    // Keeps the resource and answers its number; numbers are never reused.
    ResourceId add(std::shared_ptr<Resource> resource);

    // The resource of that number when it is of type T, else the error texts below.
    template <class T> Result<std::shared_ptr<T>> get(ResourceId rid) const {
        auto any = find(rid);
        if (!any) return fail(any);
        if (auto typed = std::dynamic_pointer_cast<T>(*any)) return typed;
        return error("resource id " + std::to_string(rid) + " has a different type");
    }

    // Drops the resource; "resource id N is invalid" when there is none.
    Status close(ResourceId rid);

private:
    Result<std::shared_ptr<Resource>> find(ResourceId rid) const;

    // Lock order: the innermost lock (StoreCollection's is taken before it).
    mutable std::mutex mutex_;
    ResourceId next_ = 1;                                       // guarded by mutex_
    std::map<ResourceId, std::shared_ptr<Resource>> resources_; // guarded by mutex_
};

// The application's resource table, made on first use.
ResourceTable& resource_table(AppHandle& app);

} // namespace vexil::plugins
