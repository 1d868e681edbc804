// Board store benchmarks, each printed beside a peer measured in the same run on the same disk:
//  - fsyncs per steady-state commit, counted (goal: at most 6);
//  - commit latency as a multiple of one file fsync (a small append) plus one folder fsync (after
//    creating a file in it), measured in the same round (goal: at most 3.5x), and against SQLite
//    in WAL mode with synchronous=FULL committing the same envelope bytes, one transaction per
//    envelope;
//  - staging a 64 MiB asset into an open ticket against a plain write + fsync of the same bytes
//    into a new file.
// Usage: vexil-board-bench [folder] [rounds]  (default: the current folder and 200 rounds; use a
// real disk, not tmpfs). Every round takes one sample of each latency, in an order reversed
// every other round, so that a change in the disk's speed meets them all; the figures are the
// medians of the per-round ratios with their spread (10th-90th percentile), absolute medians
// beside them (see bench/paired_rounds.hpp).
#include "base/json.hpp"
#include "base/random.hpp"
#include "boards/commit.hpp"
#include "paired_rounds.hpp"
#include "support/traced_file_ops.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vexil;
using namespace vexil::boards;
using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "board_bench: %s failed\n", what);
        std::exit(1);
    }
}

double micros(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A valid object hash that differs for every n.
std::string hash_for(unsigned n) {
    std::string out(64, '0');
    for (int i = 0; i < 8; ++i)
        out[static_cast<std::size_t>(i)] = "0123456789abcdef"[(n >> (i * 4)) & 15];
    return out;
}

void write_all(int fd, const Bytes& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "write");
        done += static_cast<std::size_t>(n);
    }
}

// The unit of the commit figures: one fsync of a file after a small append, and one of a
// folder after a file was created in it.
class FsyncUnit {
public:
    explicit FsyncUnit(const fs::path& dir) : dir_(dir) {
        file_ = ::open((dir / "append").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(file_ >= 0 && dir_fd_ >= 0, "open for the fsync unit");
    }
    ~FsyncUnit() {
        ::close(file_);
        ::close(dir_fd_);
    }
    double file_fsync() {
        return micros([&] {
            check(::write(file_, "0123456789abcdef", 16) == 16 && ::fsync(file_) == 0,
                  "file fsync");
        });
    }
    double folder_fsync() {
        const std::string name = (dir_ / std::to_string(created_++)).string();
        ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        return micros([&] { check(::fsync(dir_fd_) == 0, "folder fsync"); });
    }

private:
    fs::path dir_;
    int file_ = -1, dir_fd_ = -1;
    int created_ = 0;
};

// SQLite in WAL mode with synchronous=FULL; one transaction inserts one envelope.
class SqlitePeer {
public:
    explicit SqlitePeer(const fs::path& file) {
        check(sqlite3_open(file.c_str(), &db_) == SQLITE_OK, "sqlite3_open");
        check(
            sqlite3_exec(db_,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "CREATE TABLE generations(generation INTEGER PRIMARY KEY, envelope BLOB);",
                         nullptr, nullptr, nullptr) == SQLITE_OK,
            "sqlite set-up");
        check(sqlite3_prepare_v2(db_, "INSERT INTO generations VALUES(?, ?)", -1, &insert_,
                                 nullptr) == SQLITE_OK,
              "sqlite prepare");
    }
    ~SqlitePeer() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    double commit(int generation, const Bytes& envelope) {
        return micros([&] {
            check(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "BEGIN");
            sqlite3_bind_int(insert_, 1, generation);
            sqlite3_bind_blob(insert_, 2, envelope.data(), static_cast<int>(envelope.size()),
                              SQLITE_STATIC);
            check(sqlite3_step(insert_) == SQLITE_DONE, "INSERT");
            sqlite3_reset(insert_);
            check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "COMMIT");
        });
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

// Board "bench" committed generation after generation; the commit alone is timed, its staging
// is done before the clock starts.
class BoardPeer {
public:
    explicit BoardPeer(std::string base) : base_(std::move(base)) {}

    // Stages the envelope (and one new asset when with_asset) and times the commit; fsyncs
    // gets the number of fsyncs the commit made.
    double commit(const Bytes& envelope, bool with_asset, std::size_t& fsyncs) {
        const std::string ticket = new_uuid_v4();
        std::vector<std::string> assets;
        check(stage_board_object(io_, base_, "bench", ticket, "envelope", envelope).ok(), "stage");
        if (with_asset) {
            assets.push_back(hash_for(++assets_));
            check(stage_board_object(io_, base_, "bench", ticket, assets.back(), asset_).ok(),
                  "stage asset");
        }
        traced_.clear();
        Result<std::uint64_t> done = error("");
        const double us = micros([&] {
            done = commit_board_generation(lock_, io_, base_,
                                           {"bench", ticket, current_, hash_for(0), assets});
        });
        if (!done) std::fprintf(stderr, "board_bench: %s\n", done.error().c_str());
        check(done.ok(), "commit");
        current_ = *done;
        fsyncs = traced_.count("fsync");
        return us;
    }

    // Times staging bytes as one more asset of an open ticket (its envelope and a first asset
    // staged outside the clock, so its folders exist, as for every asset after the first).
    double stage(const Bytes& bytes) {
        const std::string ticket = new_uuid_v4();
        check(
            stage_board_object(real_store_io(), base_, "bench", ticket, "envelope", asset_).ok() &&
                stage_board_object(real_store_io(), base_, "bench", ticket, hash_for(1), asset_)
                    .ok(),
            "stage the ticket's first objects");
        return micros([&] {
            check(stage_board_object(real_store_io(), base_, "bench", ticket, hash_for(0), bytes)
                      .ok(),
                  "stage 64 MiB");
        });
    }

private:
    std::string base_;
    vexil::testing::TracedFileOps traced_;
    StoreIo io_{traced_, real_store_io().now};
    BoardLockHandle lock_ = std::make_shared<PoisonMutex>();
    std::optional<std::uint64_t> current_;
    unsigned assets_ = 0;
    Bytes asset_ = Bytes(1024, 'a');
};

double plain_write(const fs::path& file, const Bytes& bytes) {
    return micros([&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        check(fd >= 0, "open");
        write_all(fd, bytes);
        check(::fsync(fd) == 0, "fsync");
        ::close(fd);
    });
}

} // namespace

int main(int argc, char** argv) {
    const fs::path where =
        fs::absolute(argc > 1 ? argv[1] : ".") / ("board-bench-" + new_uuid_v4());
    const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 200;
    fs::create_directories(where / "unit");

    const Bytes envelope(4096, 'e');
    FsyncUnit unit(where / "unit");
    SqlitePeer sqlite(where / "peer.sqlite");
    BoardPeer board((where / "data").string());
    std::vector<double> file_us, dir_us, commit_us, asset_commit_us, sqlite_us;
    std::vector<double> commit_x, asset_commit_x, sqlite_x, commit_per_sqlite;
    std::size_t fsyncs = 0, most_fsyncs = 0, asset_fsyncs = 0;
    for (int i = -2; i < rounds; ++i) { // two rounds of warm-up
        double f = 0, d = 0, c = 0, a = 0, s = 0;
        const std::function<void()> steps[] = {
            [&] { f = unit.file_fsync(); },
            [&] { d = unit.folder_fsync(); },
            [&] { c = board.commit(envelope, false, fsyncs); },
            [&] { a = board.commit(envelope, true, asset_fsyncs); },
            [&] { s = sqlite.commit(i + 2, envelope); },
        };
        if (i % 2 == 0)
            for (const auto& step : steps)
                step();
        else
            for (auto it = std::rbegin(steps); it != std::rend(steps); ++it)
                (*it)();
        if (i < 0) continue; // the first commits create the board's folders
        most_fsyncs = std::max({most_fsyncs, fsyncs, asset_fsyncs});
        file_us.push_back(f);
        dir_us.push_back(d);
        commit_us.push_back(c);
        asset_commit_us.push_back(a);
        sqlite_us.push_back(s);
        commit_x.push_back(c / (f + d));
        asset_commit_x.push_back(a / (f + d));
        sqlite_x.push_back(s / (f + d));
        commit_per_sqlite.push_back(c / s);
    }

    // Both sides write a new file each round (a rewrite of an existing file is cheaper on ext4)
    // and drop it afterwards, outside the clock; they take turns at going first. A single write
    // of 64 MiB into the page cache now and then takes several times as long on a busy machine,
    // on either side, so the rounds are many enough for the median to pass over that.
    const Bytes big(64u << 20, 'z');
    std::vector<double> stage_us, plain_us;
    for (int i = 0; i < 11; ++i) {
        const auto stage = [&] {
            stage_us.push_back(board.stage(big));
            fs::remove_all(where / "data/boards/bench/staging");
        };
        const auto plain = [&] {
            plain_us.push_back(plain_write(where / "plain", big));
            fs::remove(where / "plain");
        };
        if (i % 2 == 0) {
            stage();
            plain();
        } else {
            plain();
            stage();
        }
    }
    const double mib = 64.0;

    using bench::spread_text;
    std::printf("%s; %d rounds; medians [10th-90th percentile]\n", bench::load_text().c_str(),
                rounds);
    std::printf("file fsync (16-byte append)          %9.1f us\n", bench::median_of(file_us));
    std::printf("folder fsync (after a create)        %9.1f us\n", bench::median_of(dir_us));
    std::printf("fsyncs per steady commit             %9zu (goal <= 6; most seen %zu)\n", fsyncs,
                most_fsyncs);
    std::printf("board commit, 4 KiB envelope         %9.1f us = %s x (file + folder fsync; goal "
                "<= 3.5)\n",
                bench::median_of(commit_us), spread_text(bench::spread_of(commit_x)).c_str());
    std::printf("board commit, envelope + 1 asset     %9.1f us = %s x (file + folder fsync)\n",
                bench::median_of(asset_commit_us),
                spread_text(bench::spread_of(asset_commit_x)).c_str());
    std::printf("sqlite WAL FULL commit, same bytes   %9.1f us = %s x (file + folder fsync)\n",
                bench::median_of(sqlite_us), spread_text(bench::spread_of(sqlite_x)).c_str());
    std::printf("board commit / sqlite commit         %s\n",
                spread_text(bench::spread_of(commit_per_sqlite)).c_str());
    std::vector<double> plain_per_stage;
    for (std::size_t i = 0; i < stage_us.size(); ++i)
        plain_per_stage.push_back(plain_us[i] / stage_us[i]);
    std::printf("stage 64 MiB asset                   %9.1f MiB/s\n",
                mib / (bench::median_of(stage_us) / 1e6));
    std::printf("plain write + fsync 64 MiB           %9.1f MiB/s\n",
                mib / (bench::median_of(plain_us) / 1e6));
    std::printf("staging / plain throughput           %s\n",
                spread_text(bench::spread_of(plain_per_stage)).c_str());
    fs::remove_all(where);
    return 0;
}
