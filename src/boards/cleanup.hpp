// Everything that removes data from the board store: garbage collection of one board, deletion
// behind a tombstone, tombstone clearing, ticket discard, the purge of trash folders and the
// start-up sweep. Collection and the purge remove only names of the exact forms the store
// creates and never follow a symbolic link. The jobs that take a lock handle hold it (and the
// root's advisory lock) from start to end; run them on the blocking pool.
#pragma once

#include "base/result.hpp"
#include "boards/head.hpp"
#include "boards/storage_lock.hpp"

#include <string>

namespace vexil::boards {

// Open tickets untouched for longer than this are removed by garbage collection.
inline constexpr long kTicketMaxAgeSeconds = 3600;

// Removes unreferenced generation folders and assets and stale tickets of one board, then syncs
// the board folder, through board_fd when the caller holds it open (else by its path). The
// caller holds the lock. Never fails: a problem only spares the item concerned.
void collect_board_garbage(const StoreIo& io, const std::string& board, const Head& head,
                           int board_fd = -1);

// Removes ".trash-" + UUID folders under the root. Never fails.
void purge_board_trash(const StoreIo& io, const std::string& root);

Status delete_board(const BoardLockHandle& lock, const StoreIo& io, const std::string& base,
                    const std::string& id);
Status clear_board_tombstone(const BoardLockHandle& lock, const StoreIo& io,
                             const std::string& base, const std::string& id);
Status discard_ticket(const BoardLockHandle& lock, const StoreIo& io, const std::string& base,
                      const std::string& id, const std::string& ticket);

// Once per process at start-up: purge the trash and collect the garbage of every listed board.
// A broken lock makes it do nothing; nothing is reported.
void sweep_board_storage(const BoardLockHandle& lock, const StoreIo& io, const std::string& base);

} // namespace vexil::boards
