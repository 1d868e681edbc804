/*
 * Opens the path, reads it to the end and closes the descriptor before checking the read's error
 * number, which the close therefore cannot disturb.
 */
#include "base/read_file.hpp"

#include "base/file_ops.hpp"
#include "base/sys_error.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vexil {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error(last_sys_error_text());
    std::string out;
    const int e = read_to_end(fd, out);
    ::close(fd);
    if (e != 0) return error(sys_error_text(e));
    return out;
}

} // namespace vexil
