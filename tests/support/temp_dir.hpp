// A temporary folder removed with its contents at the end of the test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vexil::testing {

// Creates a uniquely named folder on construction and deletes the tree on destruction, so whatever
// uses the path must finish within the object's lifetime.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        // An unset, empty or relative TMPDIR falls back to /tmp: "build/tmp" gives
        // /tmp/vexil-test-XXXXXX.
        std::string tmpl =
            std::string(base && base[0] == '/' ? base : "/tmp") + "/vexil-test-XXXXXX";
        // mkdtemp replaces the X's in place, so tmpl holds the real name only afterwards.
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Give back write permission that a test took away, so that removal succeeds.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // is_directory follows links; without the second test, a link's target outside the
            // tree would change mode. Permissions are restored before increment descends into the
            // folder.
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        // The walk yields only entries below path_, not path_ itself.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace vexil::testing
