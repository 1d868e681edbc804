// The board store's tree under the application data folder: the rules for its names, the
// probes that never follow symbolic links, and the folder operations every job shares
// (creation with the parent synced, folder sync, listing, removal of a whole subtree).
// Callable from any thread; nothing here takes a lock.
#pragma once

#include "base/result.hpp"
#include "boards/store_io.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vexil::boards {

inline constexpr std::uint64_t kMaxGeneration = 9007199254740991ull; // 2^53-1

inline const char kBoardsDirName[] = "boards";
inline const char kHeadFileName[] = "head.json";
inline const char kEnvelopeFileName[] = "envelope.bin";
inline const char kAssetsDirName[] = "assets";
inline const char kStagingDirName[] = "staging";
inline const char kDeletedDirName[] = ".deleted";
inline const char kTrashPrefix[] = ".trash-";

std::string join_path(const std::string& parent, const std::string& name);

// Name rules; each answers nothing or its fixed error text.
bool is_board_id(const std::string& id);
Status validate_board_id(const std::string& id);
Status validate_ticket(const std::string& ticket);
bool is_object_hash(const std::string& text);
Status validate_object_hash(const std::string& text);
// "g-" + generation + "-" + ticket.
std::string generation_dir_name(std::uint64_t generation, const std::string& ticket);
// True for "g-", one or more ASCII digits, "-" and a canonical UUID text.
bool is_generation_dir_name(const std::string& name);

// path + ": " + the system error's text; the path with non-UTF-8 bytes replaced by U+FFFD.
std::string path_error_text(const std::string& path, int errnum);

// lstat probes: false when absent, true for a real folder (regular file), else the
// unexpected-path text; another lstat failure gives path_error_text.
Result<bool> check_board_dir(const StoreIo& io, const std::string& path);
Result<bool> check_board_file(const StoreIo& io, const std::string& path);

// The folder helpers of base/file_tree on the store's file system.

// Opens the folder read-only, fsyncs and closes it: 0 or the error number.
int sync_dir(const StoreIo& io, const std::string& path);
// sync_dir with its failure rendered as path_error_text of the folder.
Status sync_dir_or_error(const StoreIo& io, const std::string& path);

// parent/name, created when absent (mode 0777) with parent synced so that the new name is
// durable. An existing folder is returned at once and nothing is synced.
Result<std::string> ensure_board_subdir(const StoreIo& io, const std::string& parent,
                                        const std::string& name);

// base/"boards". With create, base and its missing ancestors are created first, each new
// folder's parent synced; without, a missing root gives none.
Result<std::optional<std::string>> boards_root(const StoreIo& io, const std::string& base,
                                               bool create);
// root/id after the id's check; with create the folders are made as needed.
Result<std::optional<std::string>> board_dir(const StoreIo& io, const std::string& base,
                                             const std::string& id, bool create);
// Whether root/".deleted"/id exists (after the id's check).
Result<bool> is_board_deleted(const StoreIo& io, const std::string& base, const std::string& id);
// The same for a caller that has the boards root already and has checked the id.
Result<bool> has_tombstone(const StoreIo& io, const std::string& root, const std::string& id);

// The entry names of a folder: 0 or the error number.
int list_dir(const StoreIo& io, const std::string& path, std::vector<std::string>& names);
// Removes the folder path (one that a probe has just found to be a real folder) with
// everything in it; symbolic links are removed, never followed. 0 or the first error number.
int remove_tree(const StoreIo& io, const std::string& path);
// Reads a whole file: 0 or the error number.
int read_whole_file(const StoreIo& io, const std::string& path, std::vector<std::uint8_t>& out);

} // namespace vexil::boards
