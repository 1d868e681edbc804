#include "deskhost/addon/host_addon_unpack.hpp"

#include "base/file_ops.hpp"
#include "base/file_tree.hpp"
#include "base/sys_error.hpp"
#include "deskhost/addon/host_addon_brotli.hpp"
#include "deskhost/addon/host_addon_install.hpp"
#include "deskhost/addon/host_addon_sha256.hpp"
#include "deskhost/addon/host_addon_tar.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace vexil::deskhost {

namespace {

// Pieces large enough that a piece costs few calls of the decoder, the writer and the digest,
// and few enough that the pipeline holds at most 2 MiB of content.
constexpr std::size_t kPieceSize = 256 * 1024;
constexpr std::size_t kPieces = 8;
// Bounds the steps waiting for the writer when entries carry little or no content.
constexpr std::size_t kMaxSteps = 64;
// A large file's write-back is started this often while it is written, not only at its end.
constexpr std::uint64_t kWriteBackEvery = 8 << 20;

using Piece = std::unique_ptr<std::uint8_t[]>;

// One step of the unpacking, in archive order.
struct Step {
    enum class Kind { folder, file, content, file_end, failure };
    Kind kind;
    fs::path target; // folder, file
    std::string key; // file: its path below the unpack folder
    Piece piece;     // content
    std::size_t length = 0;
    std::string error; // failure: the text the unpacking ends with
};

// The hand-off from the reader to the writer: a bounded queue of steps, and the fixed set of
// piece buffers that the reader fills and the writer gives back.
class Handoff {
public:
    Handoff() {
        for (std::size_t i = 0; i < kPieces; ++i)
            free_.push_back(std::make_unique<std::uint8_t[]>(kPieceSize));
    }

    // Reader: waits for room; false once the writer has stopped.
    bool push(Step step) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopped_ || steps_.size() < kMaxSteps; });
        if (stopped_) return false;
        steps_.push_back(std::move(step));
        lock.unlock();
        ready_.notify_one();
        return true;
    }

    // Reader: waits for a free piece; none once the writer has stopped.
    Piece take_piece() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopped_ || !free_.empty(); });
        if (stopped_) return nullptr;
        Piece piece = std::move(free_.back());
        free_.pop_back();
        return piece;
    }

    void give_back(Piece piece) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(std::move(piece));
        }
        room_.notify_one();
    }

    // Writer: the next step; none once the reader has ended and every step is taken.
    std::optional<Step> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return ended_ || !steps_.empty(); });
        if (steps_.empty()) return std::nullopt;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        lock.unlock();
        room_.notify_one();
        return step;
    }

    // Reader: no more steps.
    void end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ready_.notify_one();
    }

    // Writer: it takes no more steps, so the reader must not wait for it.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        room_.notify_all();
    }

private:
    std::mutex mutex_;
    std::deque<Step> steps_;
    std::vector<Piece> free_;
    bool ended_ = false;
    bool stopped_ = false;
    std::condition_variable ready_; // the writer waits here for steps
    std::condition_variable room_;  // the reader waits here for room and pieces
};

// The entry's path below the unpack folder: its plain names, "." and empty pieces dropped;
// none for an empty path, a leading "/" or any "..".
std::optional<fs::path> safe_relative(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    fs::path out;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view piece = path.substr(at, slash - at);
        if (piece == "..") return std::nullopt;
        if (!piece.empty() && piece != ".") out /= std::string(piece);
        at = slash + 1;
    }
    return out;
}

Step failure(std::string text) {
    return {Step::Kind::failure, {}, {}, {}, 0, std::move(text)};
}

// Hands the current entry's content to the writer piece by piece; false when the unpacking
// ends here (a failure step is queued, or the writer has stopped).
bool send_content(TarReader& tar, Handoff& handoff) {
    for (;;) {
        Piece piece = handoff.take_piece();
        if (!piece) return false;
        std::size_t filled = 0;
        while (filled < kPieceSize) {
            auto n = tar.read(piece.get() + filled, kPieceSize - filled);
            if (!n) {
                handoff.push(failure(n.error()));
                return false;
            }
            if (*n == 0) break;
            filled += *n;
        }
        if (filled == 0) {
            handoff.give_back(std::move(piece));
            return true;
        }
        const bool more = filled == kPieceSize;
        if (!handoff.push({Step::Kind::content, {}, {}, std::move(piece), filled, {}}))
            return false;
        if (!more) return true;
    }
}

// One entry's steps; false when the unpacking ends here (a failure step is queued, or the
// writer has stopped).
bool send_entry(const TarEntry& e, TarReader& tar, const fs::path& unpack_dir, Handoff& handoff) {
    const auto relative = safe_relative(e.path);
    if (!relative) {
        handoff.push(failure("Host archive has an unsafe path: " + e.path));
        return false;
    }
    if (e.type == '5')
        return handoff.push({Step::Kind::folder, unpack_dir / *relative, {}, {}, 0, {}});
    if (e.type != '0' && e.type != '\0') {
        handoff.push(failure("Host archive has an unsupported entry: " + e.path));
        return false;
    }
    return handoff.push(
               {Step::Kind::file, unpack_dir / *relative, relative->generic_string(), {}, 0, {}}) &&
           send_content(tar, handoff) && handoff.push({Step::Kind::file_end, {}, {}, {}, 0, {}});
}

// The reader: decodes the archive and queues its entries in order. A failure is queued as the
// last step, so that the writer's failure on an earlier entry still comes first.
void read_entries(int fd, FileOps& ops, const fs::path& unpack_dir, Handoff& handoff) {
    BrotliFileSource plain(fd, ops);
    TarReader tar([&plain](std::uint8_t* buf, std::size_t len) { return plain.read(buf, len); });
    for (;;) {
        auto entry = tar.next();
        if (!entry) {
            handoff.push(failure("Unreadable host archive: " + entry.error()));
            return;
        }
        if (!*entry || !send_entry(**entry, tar, unpack_dir, handoff)) return;
    }
}

// Asks the kernel to start writing the file's dirty pages now, without waiting for them.
void start_write_back(const OpsFd& file, FileOps& ops) {
    (void)ops.sync_file_range(file.get(), SYNC_FILE_RANGE_WRITE);
}

// Keeps the disk writing while the archive is decoded, so that the flush before the marker
// finds little of the unpacked content left to write: each complete file's write-back starts at
// once, and the writer waits for the oldest ones once more than kLag bytes (or kMaxFiles files)
// are on their way.
// Only a head start for that flush, which alone makes the tree durable (and reports the errors),
// so the calls' failures change nothing.
class WriteBack {
public:
    static constexpr std::uint64_t kLag = 16 << 20;
    // Bounds the descriptors held open when the files are small.
    static constexpr std::size_t kMaxFiles = 64;

    explicit WriteBack(FileOps& ops) : ops_(ops) {}

    void add(OpsFd file, std::uint64_t size) {
        start_write_back(file, ops_);
        pending_.push_back({std::move(file), size});
        in_flight_ += size;
        while (in_flight_ > kLag || pending_.size() > kMaxFiles) {
            (void)ops_.sync_file_range(pending_.front().file.get(), SYNC_FILE_RANGE_WAIT_BEFORE |
                                                                        SYNC_FILE_RANGE_WRITE |
                                                                        SYNC_FILE_RANGE_WAIT_AFTER);
            in_flight_ -= pending_.front().size;
            pending_.pop_front();
        }
    }

private:
    struct Pending {
        OpsFd file;
        std::uint64_t size;
    };
    FileOps& ops_;
    std::deque<Pending> pending_;
    std::uint64_t in_flight_ = 0;
};

// The writer: carries out the steps in order until the first failure.
Status write_entries(Handoff& handoff, UnpackedFiles& unpacked, FileOps& ops) {
    Sha256 sha;
    WriteBack write_back(ops);
    OpsFd file(ops, -1);
    std::string key;
    std::uint64_t size = 0;
    std::uint64_t unflushed = 0;
    while (auto step = handoff.pop()) {
        switch (step->kind) {
        case Step::Kind::folder:
            if (int e = create_directories(step->target.string(), ops))
                return error(sys_error_text(e));
            break;
        case Step::Kind::file: {
            if (int e = create_directories(step->target.parent_path().string(), ops))
                return error(sys_error_text(e));
            file = OpsFd(ops, ops.open(step->target.string(),
                                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666));
            if (!file) return error(last_sys_error_text());
            key = std::move(step->key);
            sha.reset();
            size = unflushed = 0;
            break;
        }
        case Step::Kind::content: {
            if (write_all(file.get(),
                          std::span<const std::uint8_t>(step->piece.get(), step->length), ops) != 0)
                return error(last_sys_error_text());
            sha.update({step->piece.get(), step->length});
            handoff.give_back(std::move(step->piece));
            size += step->length;
            unflushed += step->length;
            if (unflushed >= kWriteBackEvery) {
                start_write_back(file, ops);
                unflushed = 0;
            }
            break;
        }
        case Step::Kind::file_end:
            write_back.add(std::move(file), size);
            if (!sha.ready()) return error("the SHA-256 digest could not be set up");
            unpacked.digests[key] = sha.hex();
            break;
        case Step::Kind::failure: return error(std::move(step->error));
        }
    }
    return {};
}

} // namespace

Status unpack_host_archive(const fs::path& archive, const fs::path& unpack_dir,
                           UnpackedFiles& unpacked, FileOps& ops) {
    OpsFd in(ops, ops.open(archive.string(), O_RDONLY, 0));
    if (!in) return error(last_sys_error_text());
    Handoff handoff;
    std::future<Status> written =
        std::async(std::launch::async, [&handoff, &unpacked, &ops]() -> Status {
            Status s;
            try {
                s = write_entries(handoff, unpacked, ops);
            } catch (const std::exception& e) {
                s = error(e.what());
            }
            handoff.stop();
            return s;
        });
    // Declared after the future so that it runs first when the reader throws: the writer then
    // ends instead of waiting for steps that never come, and the future's wait returns.
    struct EndOnExit {
        Handoff& handoff;
        ~EndOnExit() { handoff.end(); }
    } end_on_exit{handoff};
    read_entries(in.get(), ops, unpack_dir, handoff);
    handoff.end();
    return written.get();
}

Status unpack_host_archive(const fs::path& archive, const fs::path& unpack_dir) {
    UnpackedFiles unpacked;
    return unpack_host_archive(archive, unpack_dir, unpacked);
}

} // namespace vexil::deskhost
