// Embedded web-UI benchmarks, each beside a peer measured in the same run:
//  - lookup cost per key, hits and misses, against std::unordered_map over the same keys, for
//    the table built into this program and for a synthetic table of a full build;
//  - decode throughput of the largest asset (load_asset) as a ratio to a plain one-call Brotli
//    decode of the same stream into a buffer of the right size (goal: at least 0.9);
//  - the build step on a synthetic front-end folder of about 700 files and 30 MB written at bench
//    time (the generator's build and source writing, then compiling the generated sources), and
//    on a quarter of it, to check that it scales with the input.
// Usage: vexil-asset-bench [rounds]  (default 31). Figures are medians of the rounds, the
// measured code and its peer taking turns in every round, in an order flipped every round; the
// decode ratio is the median of the ratios within the rounds, with its spread.
#include "base/spawn.hpp"
#include "bench/synthetic_web_ui.hpp"
#include "config/asset_table.hpp"
#include "paired_rounds.hpp"
#include "support/temp_dir.hpp"
#include "tools/asset_table_builder.hpp"
#include "tools/asset_table_sources.hpp"
#include "tools/perfect_hash_builder.hpp"
#include "tools/view/asset_table_view.hpp"

#include <algorithm>
#include <brotli/decode.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vexil;
using Clock = std::chrono::steady_clock;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "asset_bench: %s failed\n", what.c_str());
        std::exit(1);
    }
}

// User and system time of this process (its threads included) or of its waited-for children.
double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

struct InTurn {
    // Median seconds of ours and of the peer.
    double ours = 0;
    double peer = 0;
    // The peer's time over ours within each round (the two runs of a round meet the same load
    // of the machine): median and spread.
    bench::Spread ratio;
};

InTurn in_turn(int rounds, const std::function<void()>& ours, const std::function<void()>& peer) {
    const auto r = bench::paired_rounds(
        rounds, [&] { return bench::seconds_of(ours); }, [&] { return bench::seconds_of(peer); });
    return {r.ours.median, r.peer.median, {1 / r.ratio.median, 1 / r.ratio.high, 1 / r.ratio.low}};
}

// Keeps a value alive so that the compiler cannot drop the work that made it.
volatile std::uintptr_t sink;

struct KeySets {
    std::vector<std::string> hits;
    std::vector<std::string> misses;
};

// Every key of the table, and for each one four keys that are not in it: another case, a
// longer name, a prefix and random letters of the same length.
KeySets key_sets(const config::EmbeddedAssetTable& table) {
    KeySets out;
    std::mt19937_64 random(7);
    for (const auto& entry : table.list_assets()) {
        std::string key(entry.key);
        out.hits.push_back(key);
        std::string other_case = key;
        if (other_case.size() > 1) other_case[1] ^= 0x20;
        std::string shuffled(key.size(), 'a');
        for (char& c : shuffled)
            c = static_cast<char>('a' + random() % 26);
        for (std::string miss : {other_case, key + ".map", key.substr(0, key.size() / 2), shuffled})
            if (!table.assets.find(miss)) out.misses.push_back(std::move(miss));
    }
    return out;
}

// Nanoseconds per lookup of ours and of std::unordered_map over the same keys.
std::pair<double, double> lookup_cost(const config::EmbeddedAssetTable& table,
                                      const std::vector<std::string>& keys, int rounds) {
    std::unordered_map<std::string_view, config::AssetStream> peer_map;
    for (const auto& entry : table.list_assets())
        peer_map.emplace(entry.key, entry.value);
    const std::size_t passes = std::max<std::size_t>(1, 2'000'000 / keys.size());
    const InTurn t = in_turn(
        rounds,
        [&] {
            std::uintptr_t sum = 0;
            for (std::size_t p = 0; p < passes; ++p)
                for (const auto& key : keys)
                    sum += reinterpret_cast<std::uintptr_t>(table.assets.find(key));
            sink = sum;
        },
        [&] {
            std::uintptr_t sum = 0;
            for (std::size_t p = 0; p < passes; ++p)
                for (const auto& key : keys) {
                    const auto it = peer_map.find(key);
                    sum += it == peer_map.end() ? 0 : reinterpret_cast<std::uintptr_t>(&it->second);
                }
            sink = sum;
        });
    const double lookups = static_cast<double>(passes * keys.size());
    return {t.ours * 1e9 / lookups, t.peer * 1e9 / lookups};
}

void print_lookups(const char* name, const config::EmbeddedAssetTable& table, int rounds) {
    const KeySets keys = key_sets(table);
    const auto [hit, hit_peer] = lookup_cost(table, keys.hits, rounds);
    const auto [miss, miss_peer] = lookup_cost(table, keys.misses, rounds);
    std::printf("lookup, %s (%zu entries, %zu buckets):\n"
                "  hit   %6.1f ns/key   std::unordered_map %6.1f ns/key\n"
                "  miss  %6.1f ns/key   std::unordered_map %6.1f ns/key  (%zu miss keys)\n",
                name, table.assets.entries.size(), table.assets.displacements.size(), hit, hit_peer,
                miss, miss_peer, keys.misses.size());
}

// Decodes the largest stream with load_asset and with one BrotliDecoderDecompress call into a
// buffer of the decoded size; prints both throughputs and their ratio.
void print_decode(const char* name, const config::EmbeddedAssetTable& table, int rounds) {
    const auto largest = std::max_element(
        table.list_assets().begin(), table.list_assets().end(),
        [](const auto& a, const auto& b) { return a.value.size() < b.value.size(); });
    const std::string key(largest->key);
    const config::AssetStream stream = largest->value;
    const auto reference = table.load_asset(key);
    check(reference.has_value(), "decoding " + key);
    const std::size_t decoded = reference->size();
    // Small files are decoded many times per sample, so that a sample lasts long enough.
    const std::size_t repeat =
        std::max<std::size_t>(1, (64u << 20) / std::max<std::size_t>(decoded, 1) / 8);

    const InTurn t = in_turn(
        rounds,
        [&] {
            for (std::size_t i = 0; i < repeat; ++i) {
                auto bytes = table.load_asset(key);
                check(bytes && bytes->size() == decoded, "load_asset");
                sink = bytes->back();
            }
        },
        [&] {
            for (std::size_t i = 0; i < repeat; ++i) {
                std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[decoded]);
                std::size_t size = decoded;
                check(BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.get()) ==
                              BROTLI_DECODER_RESULT_SUCCESS &&
                          size == decoded,
                      "BrotliDecoderDecompress");
                sink = out[size - 1];
            }
        });
    const double mb = static_cast<double>(decoded) * repeat / 1e6;
    std::printf(
        "decode, %s: largest asset %s, %zu -> %zu bytes\n"
        "  load_asset %7.1f MB/s   plain Brotli decode %7.1f MB/s   ratio %s (goal >= 0.9), %s\n",
        name, key.c_str(), stream.size(), decoded, mb / t.ours, mb / t.peer,
        bench::spread_text(t.ratio, "%.3f").c_str(), bench::load_text().c_str());
}

struct BuildFigures {
    std::size_t files = 0;
    std::size_t input_bytes = 0;
    double build_s = 0;
    double build_cpu_s = 0;
    double write_s = 0;
    double compile_s = 0;
    std::size_t stream_bytes = 0;
    std::size_t table_cpp_bytes = 0;
};

// Compiles the generated C++ table and assembles the stream file, as the program's build does.
double compile_generated(const fs::path& out) {
    return bench::seconds_of([&] {
        const auto cxx = run_and_wait(VEXIL_BENCH_CXX, {"-std=c++20", "-O2", "-I", VEXIL_BENCH_SRC,
                                                        "-c", (out / tools::kTableCppName).string(),
                                                        "-o", (out / "asset_table.o").string()});
        check(cxx && *cxx == 0, "compiling the generated table");
        const auto as =
            run_and_wait(VEXIL_BENCH_CXX, {"-c", (out / tools::kStreamsAsmName).string(), "-o",
                                           (out / "asset_streams.o").string()});
        check(as && *as == 0, "assembling the streams");
    });
}

// Writes the synthetic folder at the given scale and runs the build step on it; keeps the
// generated table for the lookup and decode figures.
BuildFigures build_synthetic(unsigned scale_percent, tools::GeneratedAssetTable& generated) {
    testing::TempDir dir;
    const fs::path web = dir.path() / "web";
    const fs::path out = dir.path() / "out";
    fs::create_directories(web);
    fs::create_directories(out);
    BuildFigures f;
    for (const auto& file : bench::write_synthetic_web_ui(web, scale_percent)) {
        ++f.files;
        f.input_bytes += file.size;
    }
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    f.build_s = bench::seconds_of([&] { generated = tools::build_asset_table(web); });
    f.build_cpu_s = cpu_seconds(RUSAGE_SELF) - cpu_before;
    f.write_s = bench::seconds_of([&] { tools::write_asset_table_sources(generated, out); });
    f.compile_s = compile_generated(out);
    f.stream_bytes = fs::file_size(out / tools::kStreamsBinName);
    f.table_cpp_bytes = fs::file_size(out / tools::kTableCppName);
    return f;
}

void print_build(unsigned scale_percent, const BuildFigures& f) {
    const double mb = static_cast<double>(f.input_bytes) / 1e6;
    std::printf("build step, synthetic %u%%: %zu files, %.1f MB -> %.1f MB of streams, "
                "generated C++ %zu bytes\n"
                "  generator %.2f s, %.2f CPU-s (%.2f CPU-s/MB)   sources written %.3f s   "
                "compile + assemble %.2f s\n",
                scale_percent, f.files, mb, static_cast<double>(f.stream_bytes) / 1e6,
                f.table_cpp_bytes, f.build_s, f.build_cpu_s, f.build_cpu_s / mb, f.write_s,
                f.compile_s);
}

// Placing keys alone, for a full build's number of keys and ten times as many.
void print_placement(const std::vector<std::string>& keys) {
    std::vector<std::string> many;
    for (int copy = 0; copy < 10; ++copy)
        for (const auto& key : keys)
            many.push_back(std::string("/").append(std::to_string(copy)).append(key));
    tools::SharedLayouts layouts;
    const double one = bench::seconds_of([&] { layouts = tools::place_key_sets({keys}); });
    const double ten = bench::seconds_of([&] { layouts = tools::place_key_sets({many}); });
    std::printf("key placement: %zu keys %.2f ms, %zu keys %.2f ms (%.1fx the time for 10x the "
                "keys)\n",
                keys.size(), one * 1e3, many.size(), ten * 1e3, ten / one);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;

    // The generator reports a failure by throwing.
    try {
        const config::EmbeddedAssetTable embedded = config::embedded_asset_table();
        print_lookups("table of this program", embedded, rounds);
        print_decode("table of this program", embedded, rounds);

        tools::GeneratedAssetTable quarter;
        print_build(25, build_synthetic(25, quarter));
        tools::GeneratedAssetTable full;
        print_build(100, build_synthetic(100, full));

        const tools::AssetTableView view(full);
        std::vector<std::string> keys;
        for (const auto& asset : full.assets)
            keys.push_back(asset.key);
        print_placement(keys);
        print_lookups("synthetic table", view.table(), rounds);
        print_decode("synthetic table", view.table(), rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "asset_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
