"""Python `re` doing what parse_results and parse_pass_fail do, on the log at
argv[1]; prints "name seconds" (the median of several runs after one warm-up)."""
import re
import statistics
import sys
import time

NUM = r"([-+]?\d+\.?\d*(?:e[-+]?\d+)?)"
METRICS = [
    r"COM\s*[=:]\s*" + NUM + r"\s*dB",
    r"ERL\s*[=:]\s*" + NUM + r"\s*dB",
    r"(?:VEO|EH)\s*[=:]\s*" + NUM + r"\s*mV",
    r"A_s\s*[=:]\s*" + NUM + r"\s*mV",
    r"VEC\s*[=:]\s*" + NUM + r"\s*dB",
    r"DER\s*=\s*" + NUM + r"\s*at COM threshold",
    r"Die to die loss\s*=\s*" + NUM + r"\s*dB",
    r"run time\s*=\s*([\d.]+)\s*min",
    r"Causality correction\s*=\s*" + NUM + r"\s*dB",
    r"Truncation ratio\s*=\s*" + NUM + r"\s*dB",
    r"AC RMS at TP0\s*=\s*" + NUM + r"\s*mV",
    r"Unequalized pulse peak\s*=\s*" + NUM + r"\s*mV",
    r"ERL\s*=\s*" + NUM + r"\s*dB\s*\(",
    r"Set Tx calibration noise\(sigma_hp\) rms voltage to ([\d.]+(?:e[-+]?\d+)?)\s*mV",
    r"Set calibration noise \(sigma_bn\)rms voltage to ([\d.]+(?:e[-+]?\d+)?)\s*mV",
]
METRICS = [re.compile(p, re.IGNORECASE) for p in METRICS]
VERDICTS = [
    (re.compile(r"PASS\s*\.\.\.\s*" + name + r"\s*=", re.IGNORECASE),
     re.compile(r"FAIL\s*\.\.\.\s*" + name + r"\s*=", re.IGNORECASE))
    for name in ("COM", "ERL", "VEC", "EH")
]


def parse_results(text):
    out = []
    for pattern in METRICS:
        matches = pattern.findall(text)
        out.append(float(matches[-1]) if matches else None)
    return out


def parse_pass_fail(text):
    return [True if p.search(text) else False if f.search(text) else None for p, f in VERDICTS]


def median_time(f, repeat=9):
    f()
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


text = open(sys.argv[1], encoding="utf-8").read()
print("re_parse_results", median_time(lambda: parse_results(text)))
print("re_parse_pass_fail", median_time(lambda: parse_pass_fail(text)))
