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

// The median of `repeat` wall-clock times of f, in seconds; `prepare` runs
// before each one, outside the time.
inline double median_time(int repeat, const std::function<void()>& f, const std::function<void()>& prepare = {}) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        if (prepare) prepare();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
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

}  // namespace bench_side
