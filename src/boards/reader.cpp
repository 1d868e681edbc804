/*
 * Looks up boards under a base folder and hands back bytes, recovery candidates or ids. A lookup
 * resolves the board folder without creating it, then reads the head where generations matter, and
 * goes to the file itself last. An absent board is an ordinary answer, either a not-found code or
 * an empty list, while a failed probe or read is passed on as an error. list_boards differs: it
 * skips an entry it cannot probe.
 */
#include "boards/reader.hpp"

#include "boards/head.hpp"
#include "boards/layout.hpp"

#include <algorithm>

namespace vexil::boards {

namespace {

const char kAssetNotFound[] = "BOARD_ASSET_NOT_FOUND";
const char kEnvelopeNotFound[] = "BOARD_ENVELOPE_NOT_FOUND";

// Reads dir/name after probing both; either one missing answers the not-found code, a failed
// read names the file.
Result<Bytes> read_probed_file(const StoreIo& io, const std::string& dir, const std::string& name,
                               const char* not_found) {
    // The folder is probed before the file so that a missing folder gives the caller's not-found
    // code. A file that goes away after the second probe surfaces as a read error naming the path.
    auto has_dir = check_board_dir(io, dir);
    if (!has_dir) return fail(has_dir);
    if (!*has_dir) return error(not_found);
    const std::string path = join_path(dir, name);
    auto has_file = check_board_file(io, path);
    if (!has_file) return fail(has_file);
    if (!*has_file) return error(not_found);
    Bytes bytes;
    if (int e = read_whole_file(io, path, bytes)) return error(path_error_text(path, e));
    return bytes;
}

// Drops the generation's directory, which callers of the candidate list do not get.
BoardCandidate candidate_of(const Generation& g) {
    return {g.generation, g.hash, g.asset_hashes};
}

} // namespace

Json candidates_json(const std::vector<BoardCandidate>& candidates) {
    // Starting from an array makes an empty candidate list come out as [].
    Json out = Json::array();
    for (const BoardCandidate& c : candidates) {
        Json j = Json::object();
        j["generation"] = c.generation;
        j["hash"] = c.hash;
        j["assetHashes"] = c.asset_hashes;
        out.push_back(std::move(j));
    }
    return out;
}

Result<Bytes> read_board_asset(const StoreIo& io, const std::string& base, const std::string& id,
                               const std::string& hash) {
    // The hash becomes a file name below, so it has to pass validation before any path is built
    // from it.
    if (Status s = validate_object_hash(hash); !s) return fail(s);
    auto board = board_dir(io, base, id, false);
    if (!board) return fail(board);
    if (!*board) return error(kAssetNotFound);
    return read_probed_file(io, join_path(**board, kAssetsDirName), hash, kAssetNotFound);
}

Result<Bytes> read_board_envelope(const StoreIo& io, const std::string& base, const std::string& id,
                                  std::uint64_t generation) {
    auto board = board_dir(io, base, id, false);
    if (!board) return fail(board);
    if (!*board) return error(kEnvelopeNotFound);
    auto head = read_board_head(io, **board);
    if (!head) return fail(head);
    if (!*head) return error(kEnvelopeNotFound);
    // Points into head, which must outlive it. With current 7 and previous 6, asking for 7 or 6
    // selects that entry, and 5 answers the not-found code without touching a generation folder.
    const Generation* g = nullptr;
    if ((*head)->current.generation == generation)
        g = &(*head)->current;
    else if ((*head)->previous && (*head)->previous->generation == generation)
        g = &*(*head)->previous;
    if (g == nullptr) return error(kEnvelopeNotFound);
    // The folder name comes from the head's entry and is not derived from the generation number.
    return read_probed_file(io, join_path(**board, g->directory), kEnvelopeFileName,
                            kEnvelopeNotFound);
}

Result<std::vector<BoardCandidate>>
load_board_candidates(const StoreIo& io, const std::string& base, const std::string& id) {
    using List = std::vector<BoardCandidate>;
    // Asked before the folder is resolved, so a deleted board gives an empty list even if its
    // folder still exists.
    auto deleted = is_board_deleted(io, base, id);
    if (!deleted) return fail(deleted);
    if (*deleted) return List{};
    auto board = board_dir(io, base, id, false);
    if (!board) return fail(board);
    if (!*board) return List{};
    auto head = read_board_head(io, **board);
    if (!head) return fail(head);
    if (!*head) return List{};
    // Current goes first and previous second, so the list holds at most two entries, newest
    // reference of the head in front.
    List out{candidate_of((*head)->current)};
    if ((*head)->previous) out.push_back(candidate_of(*(*head)->previous));
    return out;
}

Result<std::vector<std::string>> list_boards(const StoreIo& io, const std::string& base) {
    using List = std::vector<std::string>;
    auto root = boards_root(io, base, false);
    if (!root) return fail(root);
    if (!*root) return List{};
    List names;
    if (int e = list_dir(io, **root, names)) return error(path_error_text(**root, e));
    List ids;
    for (const std::string& name : names) {
        // A board id is plain ASCII, so the id rule also keeps out names that are not UTF-8.
        if (!is_board_id(name)) continue;
        const std::string board = join_path(**root, name);
        auto is_dir = check_board_dir(io, board);
        // A probe that fails skips this one entry, so a single unreadable folder does not cost the
        // caller the whole list.
        if (!is_dir || !*is_dir) continue;
        auto has_head = check_board_file(io, join_path(board, kHeadFileName));
        if (!has_head || !*has_head) continue;
        auto deleted = is_board_deleted(io, base, name);
        // Only a definite yes hides the board; when the tombstone probe itself fails, the id stays
        // listed.
        if (deleted && *deleted) continue;
        ids.push_back(name);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace vexil::boards
