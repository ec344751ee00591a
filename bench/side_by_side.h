#pragma once
// Timing our code beside an outside program in the same run: wall-clock
// timings, and the side scripts that print "name seconds" lines.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench_side {

// The best of `repeat` wall-clock times of f, in seconds.
inline double best_time(int repeat, const std::function<void()>& f) {
    double best = INFINITY;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The median of `repeat` wall-clock times of f, in seconds, after one run that
// is not counted (as the side scripts do); `prepare` runs before each one,
// outside the time.
inline double median_time(int repeat, const std::function<void()>& f, const std::function<void()>& prepare = {}) {
    std::vector<double> times;
    for (int i = -1; i < repeat; ++i) {
        if (prepare) prepare();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        if (i >= 0) times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs a side script; it prints "name seconds" lines, which come back as a map.
// Other lines are passed to standard output.
inline std::map<std::string, double> run_side(const std::string& command) {
    std::map<std::string, double> times;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return times;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string name;
        double t = 0;
        if (in >> name >> t) times[name] = t;
        else std::fputs(line, stdout);
    }
    pclose(p);
    return times;
}

// "<what> (<kB> kB): ours <ms>   openpyxl <ms>   ours/openpyxl <ratio>" for the
// side script's time under `key`; false when the script gave none.
inline bool ratio_line(const char* what, double kilobytes, double ours, const std::map<std::string, double>& theirs,
                       const std::string& key) {
    std::printf("%-46s (%6.1f kB): ours %8.3f ms", what, kilobytes, ours * 1e3);
    const auto it = theirs.find(key);
    if (it == theirs.end()) {
        std::printf("   %s: not measured (is python3-openpyxl installed?)\n", key.c_str());
        return false;
    }
    std::printf("   openpyxl %8.3f ms   ours/openpyxl %.3f\n", it->second * 1e3, ours / it->second);
    return true;
}

}  // namespace bench_side
