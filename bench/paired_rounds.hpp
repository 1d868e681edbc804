// Paired rounds, the way every bench compares with its peer: each round times the measured side
// and the peer one right after the other, the order flipped every round so that neither always
// meets a warmer cache or a quieter machine; the figure is the median of the per-round ratios
// with its spread (the 10th to the 90th percentile of them), the absolute medians beside it and
// the load average of the machine and the processors the bench may run on. Header-only;
// single-threaded.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vexil::bench {

struct Spread {
    double median = 0;
    double low = 0;  // 10th percentile
    double high = 0; // 90th percentile
};

inline Spread spread_of(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.1), at(0.9)};
}

inline double median_of(std::vector<double> v) {
    return spread_of(std::move(v)).median;
}

// Seconds that run() takes, by the monotonic clock (nanosecond ticks).
inline double seconds_of(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Paired {
    Spread ours; // seconds (or whatever the sides answer)
    Spread peer;
    Spread ratio; // ours / peer, per round
};

// Each side answers its own measures of one run (seconds, so that set-up can stay outside the
// clock), the same number of them on both sides; the result holds one comparison per measure.
// One unmeasured run of each comes first.
inline std::vector<Paired> paired_rounds_of(int rounds,
                                            const std::function<std::vector<double>()>& ours,
                                            const std::function<std::vector<double>()>& peer) {
    ours();
    peer();
    std::vector<std::vector<double>> a, b, r;
    for (int i = 0; i < rounds; ++i) {
        std::vector<double> x, y;
        if (i % 2 == 0) {
            x = ours();
            y = peer();
        } else {
            y = peer();
            x = ours();
        }
        a.resize(x.size());
        b.resize(x.size());
        r.resize(x.size());
        for (std::size_t m = 0; m < x.size() && m < y.size(); ++m) {
            a[m].push_back(x[m]);
            b[m].push_back(y[m]);
            r[m].push_back(x[m] / y[m]);
        }
    }
    std::vector<Paired> out;
    for (std::size_t m = 0; m < a.size(); ++m)
        out.push_back({spread_of(a[m]), spread_of(b[m]), spread_of(r[m])});
    return out;
}

// Each side answers its own measure of one run.
inline Paired paired_rounds(int rounds, const std::function<double()>& ours,
                            const std::function<double()>& peer) {
    const auto all = paired_rounds_of(
        rounds, [&] { return std::vector<double>{ours()}; },
        [&] { return std::vector<double>{peer()}; });
    return all.empty() ? Paired{} : all.front();
}

// "1.23 [1.10-1.40]": a median with its spread.
inline std::string spread_text(const Spread& s, const char* format = "%.2f") {
    char m[32], lo[32], hi[32];
    std::snprintf(m, sizeof m, format, s.median);
    std::snprintf(lo, sizeof lo, format, s.low);
    std::snprintf(hi, sizeof hi, format, s.high);
    return std::string(m) + " [" + lo + "-" + hi + "]";
}

// "cpus 0-3,6 of 8": the processors this process (and every process it starts) may run on, of
// those online. A bench and its peer pinned to the same ones with `taskset -c` compete for the
// same cores; a ratio that flips with the machine's load holds still that way.
inline std::string cpus_text() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "cpus unknown";
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            ++last;
        if (!list.empty()) list += ',';
        list += std::to_string(cpu);
        if (last > cpu) list += '-';
        if (last > cpu) list += std::to_string(last);
        cpu = last;
    }
    return "cpus " + list + " of " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
}

// "load 3.10 2.95 2.80, cpus 0-7 of 8": the 1-, 5- and 15-minute load averages and the
// processors the bench runs on, to print beside every figure.
inline std::string load_text() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return "load unknown, " + cpus_text();
    char out[64];
    std::snprintf(out, sizeof out, "load %.2f %.2f %.2f", load[0], load[1], load[2]);
    return out + (", " + cpus_text());
}

// The line that says how a bench compares like with like (threads, buffer sizes, message kinds,
// rounds), printed before its figures in one form by every bench.
inline void print_like_for_like(const std::string& how) {
    std::printf("like for like: %s\n", how.c_str());
}

} // namespace vexil::bench
