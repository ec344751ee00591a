"""openpyxl choosing a workbook: one load (cached values, as the readers read)
and the same readings the host runs on the loaded sheet. Prints
"openpyxl_choose <median seconds of 7, after one run not counted>"."""
import re
import statistics
import sys
import time
import warnings

warnings.filterwarnings("ignore")
import openpyxl  # noqa: E402

REGIONS = [(1, 2), (6, 7), (10, 11), (15, 16)]
INSERT = (22, 23)


def value_text(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "True" if v else "False"
    return v if isinstance(v, str) else repr(v)


def settings(ws):
    out = {}
    for row in ws.iter_rows(max_col=16, values_only=True):
        for k, v in REGIONS:
            if len(row) >= v and isinstance(row[k - 1], str) and row[k - 1].strip():
                out[row[k - 1].strip()] = value_text(row[v - 1])
    return out


def listing(ws):
    out, seen = [], set()
    for row in ws.iter_rows(max_col=23):
        for k, v in REGIONS + [INSERT]:
            if len(row) < v:
                continue
            key = row[k - 1].value
            if not isinstance(key, str) or not key.strip() or key.strip().startswith("Values and settings"):
                continue
            if key.strip() in seen:
                continue
            seen.add(key.strip())
            out.append((key.strip(), value_text(row[v - 1].value), row[k - 1].row, v))
    return out


def port_order(ws):
    tokens = settings(ws).get("Port Order", "").strip().strip("[]").split()
    order = [int(t) for t in tokens if re.fullmatch(r"-?\d+", t)]
    return order if len(order) == 4 else [1, 2, 3, 4]


def case_info(ws):
    s = settings(ws)
    pieces = [p.strip() for p in s.get("z_p (TX)", "").strip().strip("[]").split(";") if p.strip()]
    total = len(re.findall(r"[-+]?\d+\.?\d*", pieces[0])) if pieces else 0
    selection = [int(d) for d in re.findall(r"\d+", s.get("z_p select", ""))]
    return max(total, 1), selection or [1]


def result_dir(ws):
    return settings(ws).get("RESULT_DIR") or None


def psdrxcal(ws):
    values = {k: v.strip() for k, v, _, _ in listing(ws)}
    return values.get("PSDRXCAL", "0") == "1" or values.get("FFE_OPT_METHOD", "MMSE").strip("'\"").upper() == "MMSE"


# What the host reads when a workbook is chosen, in its order.
READINGS = [psdrxcal, case_info, port_order, result_dir, settings, listing, port_order, settings]

path = sys.argv[1]
times = []
for run in range(8):  # the first run is not counted
    t0 = time.perf_counter()
    ws = openpyxl.load_workbook(path, data_only=True)["COM_Settings"]
    for reading in READINGS:
        reading(ws)
    if run:
        times.append(time.perf_counter() - t0)
print("openpyxl_choose", statistics.median(times))
