// One folder search from start to end, on a thread of its own: the depth-first walk in byte
// order, the file filters, the hits sent to every window in batches as "vexil://search-hit",
// and "vexil://search-done" at the end. The thread owns its SearchRun; only the cancel flag is
// shared, with cancel_search.
#pragma once

#include "base/app_handle.hpp"
#include "files/folder_entries.hpp"
#include "files/glob_match.hpp"
#include "files/path_scope.hpp"
#include "files/search_file.hpp"
#include "files/search_registry.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexil::files {

inline constexpr const char* kSearchHitEvent = "vexil://search-hit";
inline constexpr const char* kSearchDoneEvent = "vexil://search-done";
// Pending hits that make a batch worth sending between two files.
inline constexpr std::size_t kHitBatchThreshold = 64;
// The most hits one batch carries: a file with very many hits sends several batches, so that
// no single event grows without bound.
inline constexpr std::size_t kMaxHitsPerBatch = 1024;

struct SearchJob {
    std::string id;
    // The search folder exactly as the page passed it.
    std::string root;
    std::shared_ptr<const SearchPattern> pattern;
    std::uint64_t max_results = 0;
    std::vector<PathGlob> globs;
    CancelFlag cancel;
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<SearchRegistry> registry;
    // Where a symbolic link met in the walk may lead for the file it names to be read.
    std::shared_ptr<PathScope> scope;
};

class SearchRun {
public:
    explicit SearchRun(SearchJob job);

    // Walks the folder, sends the hits and "vexil://search-done", then removes the search's
    // registry entry. Never throws.
    void run() noexcept;

private:
    struct Frame {
        std::string path;     // as the page passed the root, joined with the names below it
        std::string relative; // the path below the root, "" for the root itself
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };

    // The walk; true when it visited everything, false when it stopped early.
    bool walk();
    // Lists a folder sorted by name bytes; false when it cannot be listed.
    static bool list(const std::string& path, std::vector<FolderEntry>& out);
    bool passes_globs(const std::string& relative, const std::string& name) const;
    // The contents of a file candidate, or nothing when it is to be skipped.
    std::optional<std::string_view> read_candidate(const std::string& path);
    void search_file(const std::string& path, const std::string& name);
    void send_pending();
    void send_done(bool walked_all);

    SearchJob job_;
    FileSearcher searcher_;
    std::string buffer_;
    std::uint64_t files_ = 0;
    std::uint64_t hits_ = 0;
    Json pending_ = Json::array();
    // What ended the search early (a failure of the search itself), if anything did.
    std::string error_;
};

} // namespace vexil::files
