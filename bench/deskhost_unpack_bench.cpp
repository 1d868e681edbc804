// Unpacking the desk host add-on: install_host_archive (length and SHA-256 of the archive,
// Brotli and our tar reader, the manifest's digests of every file, fsyncs, the marker and the
// rename) against `brotli -dc archive | tar -x` of the same archive, in the same run. Rounds
// alternate, the order flipped each round; the figure is the median of per-round speed ratios
// (pipeline time / install time, goal at least 1.0) with its spread, the absolute times beside
// it, and the load average.
// Usage: vexil-deskhost-unpack-bench [folder] [rounds] [MB]  (the folder on the disk to measure;
// default the current one).
#include "deskhost/host_addon_install.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "deskhost_unpack_bench: %s failed\n", what);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    const fs::path base = fs::absolute(argc > 1 ? argv[1] : ".") / "vexil-unpack-bench";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string megabytes = argc > 3 ? argv[3] : "100";
    fs::remove_all(base);
    fs::create_directories(base);
    const fs::path archive = base / "host.tar.br";
    const std::string make = "/usr/bin/python3 " VEXIL_BENCH_ARCHIVE_MAKER " " + archive.string() +
                             " " + megabytes + " > " + (base / "made").string();
    check(std::system(make.c_str()) == 0, "making the archive");
    std::ifstream made(base / "made");
    std::string digest;
    std::uint64_t size = 0;
    check(static_cast<bool>(made >> digest >> size), "reading the archive's digest");

    std::vector<double> ours;
    std::vector<double> theirs;
    const auto run_ours = [&] {
        const fs::path addon = base / "host" / digest.substr(0, 16);
        ours.push_back(seconds([&] {
            check(static_cast<bool>(vexil::deskhost::install_host_archive(
                      {archive, "host.tar.br", digest, size, addon})),
                  "the install");
        }));
        fs::remove_all(base / "host");
    };
    const auto run_theirs = [&] {
        const fs::path out = base / "tar-out";
        fs::create_directories(out);
        const std::string pipeline =
            "brotli -dc " + archive.string() + " | tar -x -C " + out.string();
        theirs.push_back(
            seconds([&] { check(std::system(pipeline.c_str()) == 0, "brotli | tar"); }));
        fs::remove_all(out);
    };
    run_ours();
    run_theirs();
    ours.clear();
    theirs.clear();
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            run_ours();
            run_theirs();
        } else {
            run_theirs();
            run_ours();
        }
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(theirs[i] / ours[i]);
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("add-on unpack of %.1f MB (archive), %d rounds; load average %.2f %.2f %.2f\n",
                size / 1e6, rounds, load[0], load[1], load[2]);
    std::printf("speed install / (brotli -dc | tar -x) %.3f (spread %.3f-%.3f, higher is better)  "
                "install %.3f s  pipeline %.3f s\n",
                median(ratios), *lo, *hi, median(ours), median(theirs));
    fs::remove_all(base);
    return 0;
}
