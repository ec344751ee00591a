"""matplotlib's Agg backend drawing the figures of the plotting benchmark.

Prints "name seconds" lines: the best of several full redraws
(fig.canvas.draw()) of each figure, and one build-and-draw of each, for
    comparison  one panel, 512 curves of 10,000 points (256 dashed at 0.45
                opacity, 256 solid of width 2), 1,280 x 800 pixels
    channel     four panels of a thru and 8 crosstalk curves, 1,280 x 800
The data are the same as those of plotting_bench.cpp.
  mpl_peer.py [repeats]   (default 5)
  mpl_peer.py --png DIR   writes comparison.png and channel.png to DIR instead
"""
import math
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

POINTS = 10000
DPI = 100
SIZE = (12.8, 8.0)  # 1,280 x 800 pixels


def freqs():
    return 0.01 + 50.0 * np.arange(POINTS) / (POINTS - 1)


def curve(f, seed):
    slope = 0.4 + 0.03 * (seed % 17)
    ripple = 0.5 + 0.1 * (seed % 7)
    return -slope * f - 0.02 * f * f * 0.1 + ripple * np.sin(f * (1.3 + 0.07 * seed)) - seed % 40


def build_comparison(f, ys):
    fig = plt.figure(figsize=SIZE, dpi=DPI, facecolor="#f8f8f8")
    ax = fig.add_subplot(1, 1, 1)
    for k, y in enumerate(ys):
        if k < 256:
            ax.plot(f, y, linestyle="--", alpha=0.45, linewidth=1.5)
        else:
            ax.plot(f, y, linewidth=2)
    ax.xaxis.set_major_locator(MaxNLocator(8, prune="both"))
    ax.set_title("16-port comparison")
    ax.set_xlabel("Frequency (GHz)")
    ax.set_ylabel("Magnitude (dB)")
    ax.grid(True, color="#b0b0b0", linestyle="-", alpha=0.3)
    fig.tight_layout()
    return fig


def build_channel(f):
    fig = plt.figure(figsize=SIZE, dpi=DPI, facecolor="#f8f8f8")
    titles = ["SDD21 (dB)", "SDD11 (dB)", "SDD22 (dB)", "SDD12 (dB)"]
    axes = fig.subplots(4, 1)
    for p, ax in enumerate(axes):
        ax.set_facecolor("#ffffff")
        ax.plot(f, curve(f, p), color="#2196f3", linewidth=1.5, label="Thru")
        for k in range(8):
            ax.plot(f, curve(f, 40 + 8 * p + k), linewidth=1.0, alpha=0.85)
        ax.set_title(titles[p], fontsize=8, pad=4)
        ax.set_xlabel("Frequency (GHz)", fontsize=8)
        ax.set_ylabel("Magnitude (dB)", fontsize=8)
        ax.tick_params(labelsize=7)
        ax.grid(True, color="#cccccc", linestyle="--", alpha=0.8)
        for s in ax.spines.values():
            s.set_color("#aaaaaa")
    fig.suptitle("thru.s4p", color="#222222", fontsize=10)
    fig.tight_layout()
    return fig


def best_redraw(fig, repeats):
    fig.canvas.draw()
    best = math.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        fig.canvas.draw()
        best = min(best, time.perf_counter() - t0)
    return best


def timed_build(make):
    t0 = time.perf_counter()
    fig = make()
    fig.canvas.draw()
    return fig, time.perf_counter() - t0


def main():
    f = freqs()
    ys = [curve(f, k) for k in range(512)]
    if len(sys.argv) > 2 and sys.argv[1] == "--png":
        build_comparison(f, ys).savefig(sys.argv[2] + "/comparison.png", dpi=DPI)
        build_channel(f).savefig(sys.argv[2] + "/channel.png", dpi=DPI)
        return
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    fig, t = timed_build(lambda: build_comparison(f, ys))
    print("comparison_build_and_draw", t)
    print("comparison_redraw", best_redraw(fig, repeats))
    plt.close(fig)
    fig, t = timed_build(lambda: build_channel(f))
    print("channel_build_and_draw", t)
    print("channel_redraw", best_redraw(fig, repeats * 4))
    plt.close(fig)


if __name__ == "__main__":
    main()
