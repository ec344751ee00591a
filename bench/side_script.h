#pragma once
// Shared by the benchmarks that time a peer beside us: the best wall-clock
// time of a piece of work, and running a side script that prints
// "name seconds" lines.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>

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

// Runs a side script; its "name seconds" lines come back as a map, any other
// line it prints goes to our output.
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
