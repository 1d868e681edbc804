// Folder work over the file-system layer (FileOps), for storage code that must be exercised on
// a model file system as well as the real one: folders made with their parents, listed, synced
// and removed with everything below them, and whole files read. Each answers 0 or the error
// number of the call that failed, which errno holds too. Thread-safe as far as the layer is.
#pragma once

#include "base/file_ops.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vexil {

// mkdir -p with 0777 before the umask; an existing folder counts as success, anything else in
// the way is ENOTDIR.
int create_directories(const std::string& dir, FileOps& ops = real_file_ops());

// Appends the names of the folder's entries ("." and ".." left out) in the order the file
// system gives them.
int list_dir(const std::string& path, std::vector<std::string>& names,
             FileOps& ops = real_file_ops());

// fsyncs the folder, so that the changes of its names so far survive a power loss.
int sync_dir(const std::string& path, FileOps& ops = real_file_ops());

// Removes the folder at path with everything below it. A symbolic link inside is removed
// itself, never followed.
int remove_tree(const std::string& path, FileOps& ops = real_file_ops());

// Removes path whatever it is: a folder with everything below it, a file or a symbolic link
// itself (never what it leads to).
int remove_all(const std::string& path, FileOps& ops = real_file_ops());

// Replaces out with the whole content of the file at path.
int read_whole_file(const std::string& path, std::string& out, FileOps& ops = real_file_ops());
int read_whole_file(const std::string& path, std::vector<std::uint8_t>& out,
                    FileOps& ops = real_file_ops());

} // namespace vexil
