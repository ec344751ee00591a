#!/usr/bin/python3
"""Checks the shipped data with independent readers (openpyxl, scikit-rf):
the workbook's settings sheet holds the engine keywords the application edits,
and every Touchstone file is a passive 4-port that looks like the channel it
stands for. Usage: check_demo_data.py <resources dir>. Exit status 0 when all
holds; 2 when a needed package is missing."""

import glob
import os
import sys
import zipfile

try:
    import numpy as np
    np.bool = bool        # scikit-rf 0.15 still uses the removed aliases
    np.complex = complex
    import openpyxl
    import skrf
except ImportError as e:  # pragma: no cover
    print("missing package:", e)
    sys.exit(2)

REGIONS = [(1, 2), (6, 7), (10, 11), (15, 16)]
REQUIRED = [
    # the override catalogue
    "f_b", "f_min", "Delta_f", "g_DC", "f_z", "f_p1", "f_p2", "g_DC_HP", "c(0)", "N_b",
    "sigma_RJ", "A_DD", "eta_0", "SNR_TX", "R_LM", "COM Pass threshold", "ERL", "ERL_ONLY",
    "CSV_REPORT", "RESULT_DIR", "z_p select", "RX_CALIBRATION", "Sigma BBN step",
    # cases, ports, calibration path, amplitudes, figures
    "z_p (TX)", "Port Order", "PSDRXCAL", "FFE_OPT_METHOD", "ffe_pre_tap_len",
    "ffe_post_tap_len", "A_v", "A_fe", "A_ne", "DISPLAY_WINDOW",
]

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def check_workbook(path):
    # The engine reads text cells only through the shared-strings table when the
    # spreadsheet program is absent.
    with zipfile.ZipFile(path) as z:
        if "xl/sharedStrings.xml" not in z.namelist():
            fail("%s: no shared-strings table" % path)
        for name in z.namelist():
            if name.startswith("xl/worksheets/") and b't="inlineStr"' in z.read(name):
                fail("%s: inline-string cells in %s" % (path, name))
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    if "COM_Settings" not in wb.sheetnames:
        fail("%s: no COM_Settings sheet" % path)
        return {}
    ws = wb["COM_Settings"]
    found = {}
    for row in ws.iter_rows(values_only=True):
        for kc, vc in REGIONS:
            if len(row) >= vc and isinstance(row[kc - 1], str) and row[kc - 1].strip():
                found.setdefault(row[kc - 1].strip(), row[vc - 1])
    for c in range(19, ws.max_column + 1):
        fail("%s: column %d used (the insert region must stay free)" % (path, c))
    wb.close()
    for kw in REQUIRED:
        if kw not in found:
            fail("%s: keyword %r missing" % (path, kw))
    if str(found.get("Port Order")).split() != ["[1", "3", "2", "4]"]:
        fail("%s: Port Order %r" % (path, found.get("Port Order")))
    return found


def sdd21_db(net, order):
    # order = [tx+, tx-, rx+, rx-], 1-based
    tp, tn, rp, rn = [p - 1 for p in order]
    s = net.s
    sdd21 = 0.5 * (s[:, rp, tp] - s[:, rp, tn] - s[:, rn, tp] + s[:, rn, tn])
    return 20 * np.log10(np.abs(sdd21))


def check_touchstone(path, nyquist_hz, order):
    net = skrf.Network(path)
    name = os.path.basename(path)
    if net.nports != 4:
        fail("%s: %d ports" % (name, net.nports))
        return
    if not 1000 <= len(net.f) <= 10000:
        fail("%s: %d frequency points" % (name, len(net.f)))
    sv = np.linalg.svd(net.s, compute_uv=False).max()
    if sv > 1.0:
        fail("%s: not passive (largest singular value %.6f)" % (name, sv))
    if np.max(np.abs(net.s - np.transpose(net.s, (0, 2, 1)))) > 1e-5:
        fail("%s: not reciprocal" % name)
    k = int(np.argmin(np.abs(net.f - nyquist_hz)))
    il = -sdd21_db(net, order)
    if "thru" in name:
        if not 20.0 <= il[k] <= 30.0:
            fail("%s: insertion loss %.2f dB at Nyquist" % (name, il[k]))
        if np.any(np.diff(il[::50]) < -0.5):
            fail("%s: insertion loss does not grow with frequency" % name)
        phase = np.unwrap(np.angle(0.5 * (net.s[:, 1, 0] - net.s[:, 1, 2] - net.s[:, 3, 0] + net.s[:, 3, 2])))
        if np.any(np.diff(phase) > 0):
            fail("%s: phase not falling steadily (no delay)" % name)
    else:
        if not 35.0 <= il[k] <= 70.0:
            fail("%s: crosstalk %.2f dB at Nyquist" % (name, il[k]))
    print("%s: %d points, %.3g..%.3g GHz, max sv %.4f, |SDD21| at Nyquist %.2f dB"
          % (name, len(net.f), net.f[0] / 1e9, net.f[-1] / 1e9, sv, -il[k]))


def main():
    res = sys.argv[1]
    books = sorted(glob.glob(os.path.join(res, "ExcelConfigFiles", "*.xlsx")))
    if not books:
        fail("no workbook")
    settings = {}
    for b in books:
        settings = check_workbook(b)
    f_b = float(settings.get("f_b", 53.125))
    snps = sorted(glob.glob(os.path.join(res, "Sparameters", "*.s4p")))
    if not any("thru" in os.path.basename(p) for p in snps):
        fail("no thru file")
    if not any("fext" in p.lower() for p in snps) or not any("next" in p.lower() for p in snps):
        fail("no FEXT or NEXT file")
    for p in snps:
        check_touchstone(p, f_b / 2 * 1e9, [1, 3, 2, 4])
    total = sum(os.path.getsize(p) for p in snps + books)
    if total > 8 * 1024 * 1024:
        fail("shipped data too large: %d bytes" % total)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
