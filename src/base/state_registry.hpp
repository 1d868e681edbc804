// Managed state: one object per type, registered at start-up and looked up by type by the
// commands for the whole life of the process. Registration happens before any command can
// arrive; lookups are thread-safe after that.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "base/result.hpp"

namespace vexil {

// "state not managed for field `{field}` on command `{command}`. ..."
std::string state_not_managed_text(std::string_view field, std::string_view command);

class StateRegistry {
public:
    // Registers obj as the one object of type T; false when T already has one.
    template <class T> bool manage(std::shared_ptr<T> obj) {
        std::lock_guard lock(mutex_);
        return objects_.emplace(std::type_index(typeid(T)), std::move(obj)).second;
    }

    // The object of type T, or null.
    template <class T> std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // The object of type T, or the state-not-managed text naming the argument and command.
    template <class T>
    Result<std::shared_ptr<T>> get(std::string_view field, std::string_view command) const {
        if (auto obj = find<T>()) return obj;
        return error(state_not_managed_text(field, command));
    }

private:
    // Lock order: the innermost lock.
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_; // guarded by mutex_
};

} // namespace vexil
