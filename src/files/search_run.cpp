#include "files/search_run.hpp"

#include "base/path_parts.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <sys/stat.h>

namespace vexil::files {

namespace {

// Folders never entered: version control data, dependencies and build output.
constexpr std::array<std::string_view, 10> kSkippedFolders = {
    ".git", ".hg",      ".svn",  "node_modules", "target",
    "dist", "dist-web", ".next", ".cache",       "vendor"};

bool skipped_folder(const std::string& name) {
    return name.starts_with('.') ||
           std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

} // namespace

SearchRun::SearchRun(SearchJob job) : job_(std::move(job)), searcher_(job_.pattern) {}

bool SearchRun::list(const std::string& path, std::vector<FolderEntry>& out) {
    if (!list_folder(path, out)) return false;
    // std::string compares as unsigned bytes, a prefix first.
    std::sort(out.begin(), out.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

bool SearchRun::passes_globs(const std::string& relative, const std::string& name) const {
    if (job_.globs.empty()) return true;
    std::string text = lossy_utf8(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::string lossy_name = lossy_utf8(name);
    return std::any_of(job_.globs.begin(), job_.globs.end(),
                       [&](const PathGlob& g) { return g.matches(text) || g.matches(lossy_name); });
}

bool SearchRun::walk() {
    // An explicit stack keeps a very deep tree from exhausting the thread's stack; the order
    // stays depth-first, a subfolder walked whole before the next entry of its parent.
    std::vector<Frame> stack;
    stack.push_back({job_.root, "", {}, 0});
    if (!list(job_.root, stack.back().entries)) return true;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        if (job_.cancel->load(std::memory_order_relaxed) || hits_ >= job_.max_results) return false;
        const FolderEntry& entry = frame.entries[frame.next++];
        std::string path = join_path(frame.path, entry.name);
        std::string relative =
            frame.relative.empty() ? entry.name : frame.relative + "/" + entry.name;
        if (entry.is_dir) {
            if (skipped_folder(entry.name)) continue;
            Frame child{std::move(path), std::move(relative), {}, 0};
            if (list(child.path, child.entries)) stack.push_back(std::move(child));
            continue;
        }
        if (entry.name.starts_with('.')) continue;
        if (!passes_globs(relative, entry.name)) continue;
        ++files_;
        search_file(path, entry.name);
        if (pending_.size() >= kHitBatchThreshold) send_pending();
    }
    return true;
}

std::optional<std::string_view> SearchRun::read_candidate(const std::string& path) {
    if (auto contents = read_search_file(path, buffer_)) return contents;
    // Not read as it stands; a link is followed when where it leads lies in the path scope, and
    // that place is read by its resolved path, so the link cannot show a file from outside.
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    const auto target = normalize_scope_path(path);
    if (!target || !job_.scope->contains(*target)) return std::nullopt;
    return read_search_file(*target, buffer_);
}

void SearchRun::search_file(const std::string& path, const std::string& name) {
    const auto contents = read_candidate(path);
    if (!contents) return;
    const std::string lossy_path = lossy_utf8(path);
    const std::string lossy_name = lossy_utf8(name);
    auto status = searcher_.search(*contents, job_.max_results - hits_, [&](FileHit&& hit) {
        pending_.push_back(Json{{"path", lossy_path},
                                {"name", lossy_name},
                                {"line", hit.line},
                                {"col", hit.col},
                                {"length", hit.length},
                                {"preview", std::move(hit.preview)}});
        ++hits_;
        if (pending_.size() >= kMaxHitsPerBatch) send_pending();
    });
    // A file on which the engine hits one of its limits is skipped like an unreadable one (its
    // hits found before stay), and the walk goes on.
    (void)status;
}

void SearchRun::send_pending() {
    if (pending_.empty()) return;
    Json payload{{"id", job_.id}, {"hits", std::move(pending_)}};
    pending_ = Json::array();
    job_.app->emit_all(kSearchHitEvent, payload);
}

void SearchRun::send_done(bool walked_all) {
    const bool cancelled = job_.cancel->load(std::memory_order_relaxed);
    Json error_value = error_.empty() ? Json(nullptr) : Json(error_);
    job_.app->emit_all(kSearchDoneEvent,
                       Json{{"id", job_.id},
                            {"files", files_},
                            {"truncated", !walked_all && !cancelled && error_.empty()},
                            {"cancelled", cancelled},
                            {"error", std::move(error_value)}});
}

void SearchRun::run() noexcept {
    try {
        const bool walked_all = walk();
        send_pending();
        send_done(walked_all);
    } catch (const std::exception& e) {
        // The page still learns that the search has ended.
        error_ = std::string("поиск прерван: ") + e.what();
        try {
            send_done(false);
        } catch (...) {
        }
    } catch (...) {
    }
    job_.registry->remove(job_.id, job_.cancel);
}

} // namespace vexil::files
