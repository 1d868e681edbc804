/*
 * Keeps each store as a JSON object in memory, with its file as the saved copy. Public Store
 * methods take the mutex and leave file work to the _locked helpers, which expect it to be held
 * and check the file's location on every use. StoreCollection maps files to resource numbers,
 * while the resource table owns the stores, so the map can name a store that has since been closed
 * and is checked against the table at each lookup.
 */
#include "plugins/store.hpp"

#include "base/atomic_file.hpp"
#include "base/read_file.hpp"
#include "base/real_path.hpp"

namespace vexil::plugins {

namespace {

std::string outside_text(std::string_view path) {
    return "store path must name a file inside the application's data folder: " + std::string(path);
}

// Whether the file's real path (links followed, missing tail as written) lies below the real
// data folder.
bool inside(const fs::path& file, const fs::path& data_dir) {
    // Both sides are resolved, so a data folder that is itself reached through a link still
    // matches. A path that cannot be resolved counts as outside, and so does the data folder
    // itself, which a path of "." would name.
    auto real_dir = resolve_real_path(data_dir.string(), FinalLink::follow);
    auto real_file = resolve_real_path(file.string(), FinalLink::follow);
    return real_dir && real_file && *real_file != *real_dir && path_within(*real_file, *real_dir);
}

} // namespace

Result<fs::path> store_file(const fs::path& data_dir, std::string_view path) {
    const fs::path rel(path);
    // A NUL would end the name early in system calls, so the file opened would differ from the one
    // checked.
    if (path.empty() || rel.is_absolute() || path.find('\0') != std::string_view::npos)
        return error(outside_text(path));
    // Compares whole components: "a/../b" is refused while "a..b" passes.
    for (const fs::path& part : rel)
        if (part == "..") return error(outside_text(path));
    fs::path file = data_dir / rel;
    if (!inside(file, data_dir)) return error(outside_text(path));
    return file;
}

Store::Store(fs::path file, fs::path data_dir, Json defaults)
    : file_(std::move(file)), data_dir_(std::move(data_dir)), defaults_(std::move(defaults)),
      entries_(defaults_) {}

Result<std::shared_ptr<Store>> Store::open(fs::path file, fs::path data_dir, Json defaults) {
    if (defaults.is_null()) defaults = Json::object();
    if (!defaults.is_object()) return error("store defaults must be an object");
    // The constructor is private, which std::make_shared cannot call. The store is handed out only
    // once its first load has succeeded.
    std::shared_ptr<Store> store(
        new Store(std::move(file), std::move(data_dir), std::move(defaults)));
    Status loaded = store->reload();
    if (!loaded) return fail(loaded);
    return store;
}

Status Store::reload_locked() {
    // The file is checked again each time: a link put in its place meanwhile must not be read.
    if (!inside(file_, data_dir_)) return error(outside_text(file_.string()));
    auto text = read_whole_file(file_);
    if (!text) {
        std::error_code ec;
        // symlink_status does not follow a final link, so a dangling link is reported as a read
        // error and not taken for a missing file.
        if (!fs::exists(fs::symlink_status(file_, ec))) {
            entries_ = defaults_;
            return {};
        }
        return error(file_.string() + ": " + text.error());
    }
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object())
        return error(file_.string() + ": the store file does not hold a JSON object");
    // Entries are replaced only after the file has parsed, so a failed reload leaves them as they
    // were. The merge is by top-level key: defaults {"a":1,"b":2} and a file {"b":3} give
    // {"a":1,"b":3}. A default key that was removed therefore comes back on reload.
    entries_ = defaults_;
    for (auto& [key, value] : parsed->items())
        entries_[key] = value;
    return {};
}

Status Store::reload() {
    std::lock_guard lock(mutex_);
    return reload_locked();
}

Status Store::save_locked() {
    if (!inside(file_, data_dir_)) return error(outside_text(file_.string()));
    const std::string text = entries_.dump(2);
    Status written = write_file_atomic(
        file_.string(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!written) return error(file_.string() + ": " + written.error());
    return {};
}

Status Store::save() {
    std::lock_guard lock(mutex_);
    return save_locked();
}

Status Store::set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    entries_[key] = std::move(value);
    return save_locked();
}

Result<bool> Store::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    const bool had = entries_.erase(key) > 0;
    // An absent key changes nothing, so the file is not written.
    if (!had) return false;
    Status saved = save_locked();
    if (!saved) return fail(saved);
    return true;
}

Status Store::clear() {
    std::lock_guard lock(mutex_);
    // Drops the defaults' keys as well, unlike reset.
    entries_ = Json::object();
    return save_locked();
}

Status Store::reset() {
    std::lock_guard lock(mutex_);
    entries_ = defaults_;
    return save_locked();
}

std::optional<Json> Store::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    // Answers a copy, since the entry may change once the lock is released.
    return *it;
}

Json Store::snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

Result<ResourceId> StoreCollection::load(ResourceTable& table, const fs::path& file,
                                         const fs::path& data_dir, Json defaults) {
    // Held through opening and adding, so two loads of one file at once cannot create two stores
    // that overwrite each other's saves.
    std::lock_guard lock(mutex_);
    // A store that is still open is answered as it is, and the defaults given here are ignored.
    // When its number is no longer in the table, a new store is opened and its number replaces the
    // old one.
    if (auto it = by_file_.find(file); it != by_file_.end() && table.get<Store>(it->second))
        return it->second;
    auto store = Store::open(file, data_dir, std::move(defaults));
    if (!store) return fail(store);
    const ResourceId rid = table.add(std::move(*store));
    by_file_[file] = rid;
    return rid;
}

std::optional<ResourceId> StoreCollection::find(ResourceTable& table, const fs::path& file) {
    std::lock_guard lock(mutex_);
    auto it = by_file_.find(file);
    if (it == by_file_.end()) return std::nullopt;
    if (!table.get<Store>(it->second)) {
        // The page closed this store through the table, which does not tell the collection, so the
        // stale entry is dropped here.
        by_file_.erase(it);
        return std::nullopt;
    }
    return it->second;
}

} // namespace vexil::plugins
