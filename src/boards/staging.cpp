/*
 * Stores one uploaded object, the envelope or an asset, in the folder of a ticket inside the
 * board's staging area, and refuses work on deleted boards. An upload passes the ticket check, the
 * deletion check, folder creation and a refresh of the ticket's time before its bytes are written.
 * The two deletion guards share one answer and differ in whether they start from the base folder
 * or from the boards root.
 */
#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "boards/commit.hpp"
#include "boards/layout.hpp"

#include <cerrno>

namespace vexil::boards {

namespace {

// A failed tombstone lookup is returned as a failure, so the caller never mistakes "unknown" for
// "not deleted".
Status refuse_deleted(Result<bool> deleted, const std::string& id) {
    if (!deleted) return fail(deleted);
    if (*deleted) return error("BOARD_DELETED: доска " + id + " удалена в другом окне");
    return {};
}

} // namespace

Status ensure_board_not_deleted(const StoreIo& io, const std::string& base, const std::string& id) {
    return refuse_deleted(is_board_deleted(io, base, id), id);
}

Status ensure_board_not_deleted_under(const StoreIo& io, const std::string& root,
                                      const std::string& id) {
    return refuse_deleted(has_tombstone(io, root, id), id);
}

Result<std::uint64_t> stage_board_object(const StoreIo& io, const std::string& base,
                                         const std::string& id, const std::string& ticket,
                                         const std::string& object,
                                         std::span<const std::uint8_t> bytes) {
    if (Status s = validate_ticket(ticket); !s) return fail(s);
    // Must come before board_dir, which is called with creation on and could otherwise bring back
    // the folder of a deleted board.
    if (Status s = ensure_board_not_deleted(io, base, id); !s) return fail(s);
    auto board = board_dir(io, base, id, true);
    if (!board) return fail(board);
    auto staging = ensure_board_subdir(io, **board, kStagingDirName);
    if (!staging) return fail(staging);
    auto folder = ensure_board_subdir(io, *staging, ticket);
    if (!folder) return fail(folder);
    // Writing into the ticket's "assets" does not change the ticket folder's own time, which is
    // what garbage collection ages tickets by: refresh it, so an upload that runs for hours
    // keeps its ticket.
    if (io.fs.touch(*folder) != 0) return error(path_error_text(*folder, errno));

    std::string target;
    // The word "envelope" is reserved for the ticket's one envelope; any other value must pass as
    // an object hash, because it is used as a file name.
    if (object == "envelope") {
        target = join_path(*folder, kEnvelopeFileName);
    } else {
        if (Status s = validate_object_hash(object); !s) return fail(s);
        auto assets = ensure_board_subdir(io, *folder, kAssetsDirName);
        if (!assets) return fail(assets);
        target = join_path(*assets, object);
    }
    auto exists = check_board_file(io, target);
    if (!exists) return fail(exists);
    // Each object is written once per ticket: repeating an upload is an error and leaves the
    // stored file as it was.
    if (*exists) return error("объект транзакции уже записан");
    if (Status s = write_file_atomic(target, bytes, io.fs); !s)
        return error(lossy_utf8(target) + ": " + s.error());
    return static_cast<std::uint64_t>(bytes.size());
}

} // namespace vexil::boards
