#include "boards/commit.hpp"

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "boards/cleanup.hpp"
#include "boards/head.hpp"
#include "boards/layout.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <vector>

namespace vexil::boards {

namespace {

std::string optional_text(const std::optional<std::uint64_t>& n) {
    return n ? "Some(" + std::to_string(*n) + ")" : "None";
}

// Closes the descriptors it holds when the comparison ends, however it ends.
struct OpenFiles {
    const StoreIo& io;
    int fds[2] = {-1, -1};
    ~OpenFiles() {
        for (int fd : fds)
            if (fd >= 0) io.fs.close(fd);
    }
};

// Steps 12 and 13 of a commit: check every listed asset, then move each into the store (or
// drop the staged copy when the store has the same bytes already).
Status move_assets(const StoreIo& io, const std::string& staged, bool has_staged,
                   const std::string& store, const std::vector<std::string>& hashes) {
    // Which assets the store holds already; nothing else changes the store while the lock is
    // held, so the second pass goes by the first's probes.
    std::vector<bool> stored;
    for (const std::string& h : hashes) {
        const std::string from = join_path(staged, h);
        const std::string to = join_path(store, h);
        bool present = false;
        if (has_staged) {
            auto r = check_board_file(io, from);
            if (!r) return fail(r);
            present = *r;
        }
        if (!present) return error("отсутствует asset транзакции: " + h);
        auto in_store = check_board_file(io, to);
        if (!in_store) return fail(in_store);
        if (*in_store) {
            auto same = files_equal(io, to, from);
            if (!same) return fail(same);
            if (!*same) return error("конфликт содержимого asset: " + h);
        }
        stored.push_back(*in_store);
    }
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        const std::string from = join_path(staged, hashes[i]);
        const std::string to = join_path(store, hashes[i]);
        if (stored[i]) {
            if (io.fs.unlink(from) != 0) return error(path_error_text(from, errno));
        } else if (io.fs.rename(from, to) != 0) {
            return error(path_error_text(to, errno));
        }
    }
    return {};
}

// Syncs the folders dirs, the board folder open on board_fd and the open file at once
// (FileOps::fsync_all). A folder's failure is the error, the first in the order dirs, board;
// the file's fsync errno goes to file_error.
Status sync_with_file(const StoreIo& io, std::span<const std::string> dirs,
                      const std::string& board, int board_fd, int file, int& file_error) {
    std::vector<int> fds;
    for (const std::string& dir : dirs) {
        const int fd = io.fs.open(dir, O_RDONLY | O_DIRECTORY, 0);
        if (fd < 0) {
            const int e = errno;
            for (const int opened : fds)
                io.fs.close(opened);
            return error(path_error_text(dir, e));
        }
        fds.push_back(fd);
    }
    fds.push_back(board_fd);
    fds.push_back(file);
    std::vector<int> errors(fds.size(), 0);
    io.fs.fsync_all(fds, errors);
    for (std::size_t i = 0; i < dirs.size(); ++i)
        if (io.fs.close(fds[i]) != 0 && errors[i] == 0) errors[i] = errno;
    file_error = errors.back();
    for (std::size_t i = 0; i < dirs.size(); ++i)
        if (errors[i] != 0) return error(path_error_text(dirs[i], errors[i]));
    if (const int e = errors[dirs.size()]) return error(path_error_text(board, e));
    return {};
}

// The board folder, open for the commit's syncs of it from the batch to the end of garbage
// collection, so that each is one fsync instead of an open, an fsync and a close.
class HeldFolder {
public:
    explicit HeldFolder(const StoreIo& io) : io_(io) {}
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() {
        // Nothing was written through it, so its close has nothing to report.
        if (fd_ >= 0) io_.fs.close(fd_);
    }
    Status open(const std::string& path) {
        fd_ = io_.fs.open(path, O_RDONLY | O_DIRECTORY, 0);
        if (fd_ < 0) return error(path_error_text(path, errno));
        return {};
    }
    int fd() const { return fd_; }

private:
    const StoreIo& io_;
    int fd_ = -1;
};

} // namespace

Result<std::uint64_t> next_generation(std::uint64_t current) {
    if (current >= kMaxGeneration) return error("слишком большой номер поколения доски");
    return current + 1;
}

Result<bool> files_equal(const StoreIo& io, const std::string& a, const std::string& b) {
    OpenFiles files{io};
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        files.fds[i] = io.fs.open(*paths[i], O_RDONLY, 0);
        if (files.fds[i] < 0) return error(path_error_text(*paths[i], errno));
    }
    struct ::stat st[2]{};
    for (int i = 0; i < 2; ++i)
        if (io.fs.fstat(files.fds[i], &st[i]) != 0) return error(path_error_text(*paths[i], errno));
    if (st[0].st_size != st[1].st_size) return false;

    std::vector<std::uint8_t> chunk_a(65536), chunk_b(65536);
    for (;;) {
        ssize_t n;
        do
            n = io.fs.read(files.fds[0], chunk_a.data(), chunk_a.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) return error(path_error_text(a, errno));
        const ssize_t m =
            read_full(files.fds[1], chunk_b.data(), static_cast<std::size_t>(n), io.fs);
        if (m < 0) return error(path_error_text(b, errno));
        if (m < n) return error(path_error_text(b, EIO)); // b ended before a did
        if (std::memcmp(chunk_a.data(), chunk_b.data(), static_cast<std::size_t>(n)) != 0)
            return false;
        if (n == 0) return true;
    }
}

Result<std::uint64_t> commit_board_generation(const BoardLockHandle& lock, const StoreIo& io,
                                              const std::string& base, const CommitRequest& req) {
    auto guard = lock->lock();
    if (guard.poisoned()) return error(kBrokenLockText);
    if (Status s = validate_ticket(req.ticket); !s) return fail(s);
    if (Status s = validate_object_hash(req.hash); !s) return fail(s);
    for (auto it = req.asset_hashes.begin(); it != req.asset_hashes.end(); ++it) {
        if (Status s = validate_object_hash(*it); !s) return fail(s);
        if (std::find(req.asset_hashes.begin(), it, *it) != it)
            return error("дублируется asset: " + *it);
    }

    // The root's advisory lock keeps another process's commit of this board from passing the
    // compare-and-swap in between; the root is created for it (the commit would create it).
    if (Status s = validate_board_id(req.board_id); !s) return fail(s);
    auto locked = open_locked_root(io, base, true);
    if (!locked) return fail(locked);
    const std::string& root = (*locked)->path;

    if (Status s = ensure_board_not_deleted_under(io, root, req.board_id); !s) return fail(s);
    auto made = ensure_board_subdir(io, root, req.board_id);
    if (!made) return fail(made);
    const std::string board = *made;
    auto old_head = read_board_head(io, board);
    if (!old_head) return fail(old_head);

    const std::optional<std::uint64_t> current =
        *old_head ? std::optional<std::uint64_t>((*old_head)->current.generation) : std::nullopt;
    if (req.expected_generation != current)
        return error("board generation conflict: expected " +
                     optional_text(req.expected_generation) + ", current " +
                     optional_text(current));
    auto next = next_generation(current.value_or(0));
    if (!next) return next;

    auto staging = ensure_board_subdir(io, board, kStagingDirName);
    if (!staging) return fail(staging);
    const std::string ticket_dir = join_path(*staging, req.ticket);
    auto has_ticket = check_board_dir(io, ticket_dir);
    if (!has_ticket) return fail(has_ticket);
    if (!*has_ticket) return error("транзакция доски не найдена");
    auto has_envelope = check_board_file(io, join_path(ticket_dir, kEnvelopeFileName));
    if (!has_envelope) return fail(has_envelope);
    if (!*has_envelope) return error("метаданные доски не записаны");

    auto store = ensure_board_subdir(io, board, kAssetsDirName);
    if (!store) return fail(store);
    const std::string staged = join_path(ticket_dir, kAssetsDirName);
    auto has_staged = check_board_dir(io, staged);
    if (!has_staged) return fail(has_staged);
    if (Status s = move_assets(io, staged, *has_staged, *store, req.asset_hashes); !s)
        return fail(s);
    // The folder is empty unless staged assets that the list did not name are left in it.
    if (*has_staged && io.fs.rmdir(staged) != 0) {
        int e = errno;
        if (e == ENOTEMPTY || e == EEXIST) e = remove_tree(io, staged);
        if (e != 0) return error(path_error_text(staged, e));
    }

    // Probed without following a symbolic link, like every other probe of the store: a dangling
    // link under the generation's name counts as taken.
    const std::string name = generation_dir_name(*next, req.ticket);
    const std::string gen_dir = join_path(board, name);
    struct ::stat st {};
    if (io.fs.lstat(gen_dir, &st) == 0) return error("каталог поколения доски уже существует");

    Head head{{*next, name, req.hash, req.asset_hashes}, std::nullopt};
    if (*old_head) head.previous = std::move((*old_head)->current);
    const std::string text = serialize_head(head);
    const std::string head_path = join_path(board, kHeadFileName);
    auto head_file = AtomicFileWrite::begin(
        head_path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, io.fs);
    if (!head_file) return error(lossy_utf8(head_path) + ": " + head_file.error());

    // The generation folder takes its name before any sync: until the head names it, it is an
    // unreferenced folder that garbage collection removes, durable or not. So one batch of
    // overlapped syncs makes durable the moved assets (in the store), the ticket's emptied asset
    // folder (now the generation folder), the generation folder's new name (in the board
    // folder) and the new head's data; only the head's rename must wait for all of them, and
    // its own sync of the board folder for the rename.
    if (io.fs.rename(ticket_dir, gen_dir) != 0) return error(path_error_text(gen_dir, errno));
    HeldFolder board_folder(io);
    if (Status s = board_folder.open(board); !s) return fail(s);
    const std::string dirs[] = {*store, gen_dir};
    int head_error = 0;
    if (Status s = sync_with_file(io, dirs, board, board_folder.fd(), head_file->fd(), head_error);
        !s)
        return fail(s);
    if (head_error != 0)
        return error(lossy_utf8(head_path) + ": " + head_file->finish(head_error).error());

    if (Status s = head_file->finish(0); !s) return error(lossy_utf8(head_path) + ": " + s.error());
    if (io.fs.fsync(board_folder.fd()) != 0) return error(path_error_text(board, errno));

    collect_board_garbage(io, board, head, board_folder.fd());
    return *next;
}

} // namespace vexil::boards
