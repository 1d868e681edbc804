// Installing the desk host add-on, against shell pipelines that do the same work in the same
// order, in the same run:
// - unpack: install_host_archive of an archive on the disk (its length and SHA-256 first, then
//   Brotli and our tar reader, the manifest's digests of every file, the flush, the marker and
//   the rename) against `sha256sum archive && brotli -dc archive | tar -x`;
// - download and install: download_host_archive (hashing the archive as it arrives) and the
//   install with the digest known, against `curl -o archive && sha256sum archive &&
//   brotli -dc archive | tar -x`, both from the same local HTTP server.
// Rounds are paired, the order flipped each round (bench/paired_rounds.hpp); the figure is the
// median speed ratio (pipeline time / our time, goal at least 1.0) with its spread, the
// absolute times beside it, and the load average.
// Usage: vexil-deskhost-unpack-bench [folder] [rounds] [MB]  (the folder on the disk to measure;
// default the current one).
#include "deskhost/addon/archive_server.hpp"
#include "deskhost/addon/host_addon_download.hpp"
#include "deskhost/addon/host_addon_install.hpp"
#include "paired_rounds.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vexil;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "deskhost_unpack_bench: %s failed\n", what);
        std::exit(1);
    }
}

void run_shell(const std::string& command, const char* what) {
    check(std::system(command.c_str()) == 0, what);
}

void print_line(const char* name, const bench::Paired& p) {
    // The rounds' ratios are ours / peer in time; as speed, the peer's time over ours.
    const bench::Spread speed{1 / p.ratio.median, 1 / p.ratio.high, 1 / p.ratio.low};
    std::printf("%-21s speed ours/pipeline %s (higher is better)  ours %.3f s  pipeline %.3f s\n",
                name, bench::spread_text(speed, "%.3f").c_str(), p.ours.median, p.peer.median);
}

} // namespace

int main(int argc, char** argv) {
    const fs::path base = fs::absolute(argc > 1 ? argv[1] : ".") / "vexil-unpack-bench";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string megabytes = argc > 3 ? argv[3] : "100";
    fs::remove_all(base);
    fs::create_directories(base);
    const fs::path archive = base / "host.tar.br";
    run_shell("/usr/bin/python3 " VEXIL_BENCH_ARCHIVE_MAKER " " + archive.string() + " " +
                  megabytes + " > " + (base / "made").string(),
              "making the archive");
    std::ifstream made(base / "made");
    std::string digest;
    std::uint64_t size = 0;
    check(static_cast<bool>(made >> digest >> size), "reading the archive's digest");
    const testing::ArchiveServer server("/usr/bin/python3", VEXIL_BENCH_ARCHIVE_SERVER, archive);
    const std::string url = server.origin() + "/updates/host/ok.tar.br";

    const fs::path addon = base / "host" / digest.substr(0, 16);
    const fs::path download = base / "host" / ".download";
    const fs::path out = base / "tar-out";
    const fs::path fetched = base / "fetched.tar.br";
    const auto ours = [&] {
        const double unpack = bench::seconds_of([&] {
            check(static_cast<bool>(deskhost::install_host_archive(
                      {archive, "host.tar.br", digest, size, addon})),
                  "the install");
        });
        fs::remove_all(base / "host");
        fs::create_directories(base / "host");
        const double fetch = bench::seconds_of([&] {
            auto known =
                deskhost::download_host_archive({}, url, download, size, [](const Json&) {});
            check(known.ok(), "the download");
            check(static_cast<bool>(deskhost::install_host_archive(
                      {download, "host.tar.br", digest, size, addon, *known})),
                  "the install of the download");
        });
        fs::remove_all(base / "host");
        return std::vector<double>{unpack, fetch};
    };
    const std::string unpack_pipeline = "sha256sum " + archive.string() + " > /dev/null && " +
                                        "brotli -dc " + archive.string() + " | tar -x -C " +
                                        out.string();
    const std::string fetch_pipeline =
        "curl -s -f -o " + fetched.string() + " " + url + " && sha256sum " + fetched.string() +
        " > /dev/null && brotli -dc " + fetched.string() + " | tar -x -C " + out.string();
    const auto peer = [&] {
        fs::create_directories(out);
        const double unpack =
            bench::seconds_of([&] { run_shell(unpack_pipeline, "the pipeline"); });
        fs::remove_all(out);
        fs::create_directories(out);
        const double fetch =
            bench::seconds_of([&] { run_shell(fetch_pipeline, "the download pipeline"); });
        fs::remove_all(out);
        fs::remove(fetched);
        return std::vector<double>{unpack, fetch};
    };
    const auto lines = bench::paired_rounds_of(rounds, ours, peer);
    check(lines.size() == 2, "the rounds");
    std::printf("add-on install of %.1f MB (archive), %d rounds; %s\n", size / 1e6, rounds,
                bench::load_text().c_str());
    print_line("unpack", lines[0]);
    print_line("download and install", lines[1]);
    fs::remove_all(base);
    return 0;
}
