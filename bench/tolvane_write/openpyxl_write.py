"""openpyxl writing values into a copy of a workbook: load, set the value cell
of each keyword, save. Each repetition starts from a fresh copy (not timed).
Arguments: workbook, scratch path, then keyword=value pairs. Prints
"openpyxl_write <median seconds of 7, after one run not counted>"."""
import shutil
import statistics
import sys
import time
import warnings

warnings.filterwarnings("ignore")
import openpyxl  # noqa: E402

PAIRS = [(1, 2), (6, 7), (10, 11), (15, 16), (22, 23)]


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


src, scratch = sys.argv[1], sys.argv[2]
updates = dict(arg.split("=", 1) for arg in sys.argv[3:])
times = []
for run in range(8):  # the first run is not counted
    shutil.copyfile(src, scratch)
    t0 = time.perf_counter()
    wb = openpyxl.load_workbook(scratch)
    ws = wb["COM_Settings"]
    for row in ws.iter_rows(max_col=23):
        for k, v in PAIRS:
            if len(row) >= v and isinstance(row[k - 1].value, str) and row[k - 1].value.strip() in updates:
                text = updates[row[k - 1].value.strip()]
                n = number(text)
                row[v - 1].value = text if n is None else n
    wb.save(scratch)
    if run:
        times.append(time.perf_counter() - t0)
print("openpyxl_write", statistics.median(times))
