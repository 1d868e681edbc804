// The "store" plugin's stores: a JSON object of keys and values per file, kept in memory and
// written back whole and atomically (a reader or a crash sees the old file or the new one) after
// every change. Store files live in the application's data folder; a store's path names a file
// below it and can neither leave it through ".." nor through a symbolic link. Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "base/json.hpp"
#include "base/result.hpp"
#include "plugins/resource_table.hpp"

namespace vexil::plugins {

namespace fs = std::filesystem;

// The file of the store named path (relative, without "..") inside data_dir, or why not.
Result<fs::path> store_file(const fs::path& data_dir, std::string_view path);

class Store final : public Resource {
public:
    // A store of that file, starting from defaults (an object) and whatever the file holds.
    static Result<std::shared_ptr<Store>> open(fs::path file, fs::path data_dir, Json defaults);

    // Re-reads the file over the defaults; a missing file leaves the defaults.
    Status reload();
    Status save();

    // The changes below are saved before they return; a failed save is the answer, with the
    // change kept in memory.
    Status set(const std::string& key, Json value);
    Result<bool> remove(const std::string& key);
    Status clear();
    // Back to the defaults.
    Status reset();

    std::optional<Json> get(const std::string& key) const;
    // The whole object, keys in insertion order.
    Json snapshot() const;

private:
    Store(fs::path file, fs::path data_dir, Json defaults);
    Status save_locked();
    Status reload_locked();

    const fs::path file_;
    const fs::path data_dir_;
    const Json defaults_;
    mutable std::mutex mutex_;
    Json entries_; // guarded by mutex_
};

// The stores a page has loaded, by file; each is also a resource of the application.
class StoreCollection {
public:
    // The open store of that file and its number, else a store opened with defaults.
    Result<ResourceId> load(ResourceTable& table, const fs::path& file, const fs::path& data_dir,
                            Json defaults);
    // The number of the store of that file, when it is loaded and not closed.
    std::optional<ResourceId> find(ResourceTable& table, const fs::path& file);

private:
    // Lock order: held while the resource table's lock is taken, never the other way round.
    std::mutex mutex_;
    std::map<fs::path, ResourceId> by_file_; // guarded by mutex_
};

} // namespace vexil::plugins
