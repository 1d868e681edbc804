// Listing a folder for the walks of folder search and recursive watches: each entry's name and
// whether it is a folder in itself (a symbolic link never counts as one). Thread-safe.
#pragma once

#include <string>
#include <vector>

namespace vexil::files {

struct FolderEntry {
    std::string name;
    bool is_dir;
};

// The entries of the folder at path, without "." and "..", in the order the system gives
// them; entries that cannot be read are left out. False when the folder cannot be listed.
bool list_folder(const std::string& path, std::vector<FolderEntry>& out);

} // namespace vexil::files
