// Board store benchmarks, each printed beside a peer measured in the same run on the same disk:
//  - fsyncs per steady-state commit, counted (goal: at most 6);
//  - commit latency against the bare six-fsync pattern (three times a temporary file written and
//    fsynced, renamed over its target and its folder fsynced, with plain calls one after
//    another), the like-for-like peer at any load; as a multiple of one file fsync (a small
//    append) plus one folder fsync (after creating a file in it), measured in the same round
//    (goal: at most 3.5x, which means most at a low load: at a high one every fsync costs 4-5 ms
//    and the multiple sinks towards half the number of fsyncs); and against SQLite in WAL mode
//    with synchronous=FULL committing the same envelope bytes, one transaction per envelope;
//  - staging a 64 MiB asset into an open ticket against a plain write + fsync of the same bytes
//    into a new file.
// The commit figures are taken twice: at the machine's own load, and under a load the bench makes
// itself with stress-ng (bench/background_load.hpp).
// Usage: vexil-board-bench [folder] [rounds] [stress-ng arguments... | none]  (default: the
// current folder, 200 rounds, and for the second load all processors busy and four writers that
// fsync after every write, `--cpu 0 --hdd 4 --hdd-opts fsync --hdd-bytes 256m`; `none` leaves it
// out. Use a real disk, not tmpfs). Every round takes one sample of each latency, in an order
// reversed every other round, so that a change in the disk's speed meets them all; the figures
// are the medians of the per-round ratios with their spread (10th-90th percentile), absolute
// medians beside them (see bench/paired_rounds.hpp).
#include "background_load.hpp"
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
#include <optional>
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

// The bare six-fsync pattern of a commit: three times a new temporary file written with the
// envelope and fsynced, renamed over its target, and the folder fsynced, one call after another.
class SixFsyncPattern {
public:
    explicit SixFsyncPattern(const fs::path& dir) : dir_(dir) {
        dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(dir_fd_ >= 0, "open for the six-fsync pattern");
    }
    ~SixFsyncPattern() { ::close(dir_fd_); }
    double run(const Bytes& envelope) {
        return micros([&] {
            for (int i = 0; i < 3; ++i) {
                const std::string target = (dir_ / ("target" + std::to_string(i))).string();
                const std::string temporary = target + ".tmp";
                const int fd =
                    ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                check(fd >= 0, "open the temporary file");
                write_all(fd, envelope);
                check(::fsync(fd) == 0 && ::close(fd) == 0, "fsync the temporary file");
                check(::rename(temporary.c_str(), target.c_str()) == 0, "rename");
                check(::fsync(dir_fd_) == 0, "fsync the folder");
            }
        });
    }

private:
    fs::path dir_;
    int dir_fd_ = -1;
};

// The commit figures of one load: every round times one sample of each, in an order reversed
// every other round.
struct CommitFigures {
    std::vector<double> file_us, dir_us, commit_us, asset_commit_us, sqlite_us, pattern_us;
    std::vector<double> commit_x, asset_commit_x, sqlite_x, pattern_x, commit_per_pattern,
        commit_per_sqlite;
    std::size_t fsyncs = 0, most_fsyncs = 0;
};

CommitFigures commit_rounds(int rounds, const Bytes& envelope, FsyncUnit& unit, SqlitePeer& sqlite,
                            BoardPeer& board, SixFsyncPattern& pattern, int& generation) {
    CommitFigures out;
    std::size_t asset_fsyncs = 0;
    for (int i = -2; i < rounds; ++i) { // two rounds of warm-up
        double f = 0, d = 0, c = 0, a = 0, q = 0, p = 0;
        const std::function<void()> steps[] = {
            [&] { f = unit.file_fsync(); },
            [&] { d = unit.folder_fsync(); },
            [&] { c = board.commit(envelope, false, out.fsyncs); },
            [&] { a = board.commit(envelope, true, asset_fsyncs); },
            [&] { q = sqlite.commit(++generation, envelope); },
            [&] { p = pattern.run(envelope); },
        };
        if (i % 2 == 0)
            for (const auto& step : steps)
                step();
        else
            for (auto it = std::rbegin(steps); it != std::rend(steps); ++it)
                (*it)();
        if (i < 0) continue; // the first commits create the board's folders
        out.most_fsyncs = std::max({out.most_fsyncs, out.fsyncs, asset_fsyncs});
        out.file_us.push_back(f);
        out.dir_us.push_back(d);
        out.commit_us.push_back(c);
        out.asset_commit_us.push_back(a);
        out.sqlite_us.push_back(q);
        out.pattern_us.push_back(p);
        out.commit_x.push_back(c / (f + d));
        out.asset_commit_x.push_back(a / (f + d));
        out.sqlite_x.push_back(q / (f + d));
        out.pattern_x.push_back(p / (f + d));
        out.commit_per_pattern.push_back(c / p);
        out.commit_per_sqlite.push_back(c / q);
    }
    return out;
}

void print_commit_figures(const char* load, int rounds, const CommitFigures& r) {
    using bench::median_of;
    using bench::spread_of;
    using bench::spread_text;
    std::printf("%s; %d rounds; medians [10th-90th percentile]; %s\n", load, rounds,
                bench::load_text().c_str());
    std::printf("  file fsync (16-byte append)          %9.1f us\n", median_of(r.file_us));
    std::printf("  folder fsync (after a create)        %9.1f us\n", median_of(r.dir_us));
    std::printf("  fsyncs per steady commit             %9zu (goal <= 6; most seen %zu)\n",
                r.fsyncs, r.most_fsyncs);
    std::printf(
        "  board commit, 4 KiB envelope         %9.1f us = %s x the bare six-fsync pattern\n",
        median_of(r.commit_us), spread_text(spread_of(r.commit_per_pattern)).c_str());
    std::printf("  bare six-fsync pattern               %9.1f us = %s x (file + folder fsync)\n",
                median_of(r.pattern_us), spread_text(spread_of(r.pattern_x)).c_str());
    std::printf("  board commit, 4 KiB envelope         %9.1f us = %s x (file + folder fsync; goal "
                "<= 3.5)\n",
                median_of(r.commit_us), spread_text(spread_of(r.commit_x)).c_str());
    std::printf("  board commit, envelope + 1 asset     %9.1f us = %s x (file + folder fsync)\n",
                median_of(r.asset_commit_us), spread_text(spread_of(r.asset_commit_x)).c_str());
    std::printf("  sqlite WAL FULL commit, same bytes   %9.1f us = %s x (file + folder fsync)\n",
                median_of(r.sqlite_us), spread_text(spread_of(r.sqlite_x)).c_str());
    std::printf("  board commit / sqlite commit         %s\n",
                spread_text(spread_of(r.commit_per_sqlite)).c_str());
}

} // namespace

int main(int argc, char** argv) {
    const fs::path where =
        fs::absolute(argc > 1 ? argv[1] : ".") / ("board-bench-" + new_uuid_v4());
    const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 200;
    std::vector<std::string> stress(argv + std::min(argc, 3), argv + argc);
    if (stress.empty())
        stress = {"--cpu", "0", "--hdd", "4", "--hdd-opts", "fsync", "--hdd-bytes", "256m"};
    if (stress == std::vector<std::string>{"none"}) stress.clear();
    fs::create_directories(where / "unit");
    fs::create_directories(where / "pattern");
    fs::create_directories(where / "load");

    const Bytes envelope(4096, 'e');
    FsyncUnit unit(where / "unit");
    SqlitePeer sqlite(where / "peer.sqlite");
    BoardPeer board((where / "data").string());
    SixFsyncPattern pattern(where / "pattern");
    int generation = 0;

    bench::print_like_for_like(
        "one thread times every side, in rounds that take turns, on the same disk and folder "
        "tree; each commit writes the same 4 KiB envelope; the bare six-fsync pattern makes the "
        "fsyncs a commit needs one after another with plain calls (the commit overlaps some of "
        "them), so 'x the bare six-fsync pattern' compares like with like at any load; 'x (file + "
        "folder fsync)' is the goal's measure and means most at a low load, since at a high one "
        "every fsync costs several milliseconds; SQLite makes one WAL fsync per commit and is a "
        "different design");
    print_commit_figures("at the machine's own load", rounds,
                         commit_rounds(rounds, envelope, unit, sqlite, board, pattern, generation));
    if (!stress.empty()) {
        stress.insert(stress.end(), {"--temp-path", (where / "load").string()});
        bench::BackgroundLoad load(stress);
        if (load.running()) {
            const CommitFigures busy =
                commit_rounds(rounds, envelope, unit, sqlite, board, pattern, generation);
            print_commit_figures(("under " + load.text()).c_str(), rounds, busy);
            if (!load.still_running())
                std::printf("  (stress-ng ended before these rounds did: they are not all "
                            "under its load)\n");
        }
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
    std::printf("staging, 11 rounds at the machine's own load; %s\n", bench::load_text().c_str());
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
