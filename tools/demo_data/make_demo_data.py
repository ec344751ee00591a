#!/usr/bin/python3
"""Writes the data that ships with the application: the default configuration
workbook (resources/ExcelConfigFiles), a backplane channel as Touchstone files
(resources/Sparameters: the thru pair and its FEXT and NEXT aggressors) and the
demo scenarios that use them (demo/scenario_*.json).

Run from anywhere:  /usr/bin/python3 tools/demo_data/make_demo_data.py
The output is deterministic, so the committed files change only when this
script does. Needs openpyxl and numpy, and the workbook module's converter
program built (build/bin/vantrel_shared_strings, or the path in the
environment variable VANTREL_SHARED_STRINGS): openpyxl saves every text cell
as an inline string, which the engine cannot read without the spreadsheet
program, so the saved workbook is given a shared-strings table.
"""

import datetime
import json
import os
import subprocess
import sys
import zipfile

import numpy as np
import openpyxl
from openpyxl.styles import Font

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RES = os.path.join(ROOT, "resources")
XLSX_DIR = os.path.join(RES, "ExcelConfigFiles")
SNP_DIR = os.path.join(RES, "Sparameters")
DEMO_DIR = os.path.join(ROOT, "demo")

WORKBOOK_NAME = "config_com_100G_KR_53p125GBd.xlsx"
F_B_GBD = 53.125

# --------------------------------------------------------------------------
# Configuration workbook
# --------------------------------------------------------------------------

# (keyword, value, note). Values are what the engine reads: numbers as numbers,
# vectors and ranges as the engine's bracket texts.
MAIN_PARAMS = [  # columns A/B (C: unit or note)
    ("f_b", F_B_GBD, "GBd"),
    ("f_min", 0.05, "GHz"),
    ("Delta_f", 0.01, "GHz"),
    ("C_d", "[1.2e-4 1.2e-4]", "nF"),
    ("L_s", "[0.12 0.12]", "nH"),
    ("C_b", "[0.3e-4 0.3e-4]", "nF"),
    ("z_p select", "[1 2]", "cases to run"),
    ("z_p (TX)", "[12 31; 1.8 1.8]", "mm"),
    ("z_p (NEXT)", "[12 29; 1.8 1.8]", "mm"),
    ("z_p (FEXT)", "[12 31; 1.8 1.8]", "mm"),
    ("z_p (RX)", "[12 29; 1.8 1.8]", "mm"),
    ("C_p", "[0.87e-4 0.87e-4]", "nF"),
    ("R_0", 50, "Ohm"),
    ("R_d", "[50 50]", "Ohm"),
    ("A_v", 0.413, "V"),
    ("A_fe", 0.413, "V"),
    ("A_ne", 0.45, "V"),
    ("L", 4, "PAM levels"),
    ("M", 32, "samples/UI"),
    ("N_b", 12, "tap"),
    ("b_max(1)", 0.85, ""),
    ("b_max(2..N_b)", 0.2, ""),
    ("g_DC", "[-20:1:0]", "dB"),
    ("f_z", 21.25, "GHz"),
    ("f_p1", 21.25, "GHz"),
    ("f_p2", 53.125, "GHz"),
    ("g_DC_HP", "[-6:1:0]", "dB"),
    ("f_HP_PZ", 0.6640625, "GHz"),
    ("c(0)", 0.54, ""),
    ("c(-1)", "[-0.34:0.02:0]", ""),
    ("c(-2)", "[0:0.02:0.12]", ""),
    ("c(-3)", "[-0.06:0.02:0]", ""),
    ("c(1)", "[-0.2:0.05:0]", ""),
    ("sigma_RJ", 0.01, "UI"),
    ("A_DD", 0.02, "V^2/GHz"),
    ("eta_0", 8.2e-9, "V^2/GHz"),
    ("SNR_TX", 33, "dB"),
    ("R_LM", 0.95, ""),
    ("DER_0", 2e-4, ""),
    ("T_r", 0.004, "ns"),
    ("f_r", 0.58, "*f_b"),
    ("COM Pass threshold", 3, "dB"),
    ("ERL Pass threshold", 10.5, "dB"),
]

IO_CONTROLS = [  # columns F/G (H: note)
    ("DISPLAY_WINDOW", 1, "1 shows the engine's figures"),
    ("CSV_REPORT", 1, "1 writes <case>_results.csv"),
    ("RESULT_DIR", "results/{date}/", "relative to this workbook"),
    ("SAVE_FIGURES", 0, ""),
    ("Port Order", "[1 3 2 4]", "tx+ tx- rx+ rx-"),
    ("RUNTAG", "demo_", ""),
    ("COM_CONTRIBUTION", 0, ""),
    ("ERL", 1, "0/1"),
    ("ERL_ONLY", 0, "0/1"),
    ("TDR", 1, "0/1"),
    ("Include PCB", 0, "0/1"),
]

OPERATIONAL = [  # columns J/K (L: note)
    ("RX_CALIBRATION", 0, "0/1"),
    ("Sigma BBN step", 5e-3, "V"),
    ("PSDRXCAL", 0, "0/1"),
    ("FFE_OPT_METHOD", "MMSE", ""),
    ("ffe_pre_tap_len", 0, "tap"),
    ("ffe_post_tap_len", 0, "tap"),
    ("Local Search", 2, ""),
    ("BREAD_CRUMBS", 0, ""),
    ("Optimize_loop_speed_up", 1, ""),
    ("Min_VEO_Test", 0, "mV"),
]

OTHER = [  # columns O/P (Q: note)
    ("TDR_Butterworth", 1, ""),
    ("beta_x", 1.7e9, ""),
    ("rho_x", 0.618, ""),
    ("Tukey_Window", 1, ""),
    ("Z_t", 50, "Ohm"),
    ("TDR_duration", 5, "UI"),
    ("N_bx", 12, "UI"),
]

REGIONS = [(1, MAIN_PARAMS, "Values and settings"),
           (6, IO_CONTROLS, "Values and settings (I/O control)"),
           (10, OPERATIONAL, "Values and settings (operation)"),
           (15, OTHER, "Values and settings (other)")]


def write_workbook(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "COM_Settings"
    bold = Font(bold=True)
    for key_col, rows, title in REGIONS:
        ws.cell(row=1, column=key_col, value=title).font = bold
        ws.cell(row=1, column=key_col + 1, value="value").font = bold
        ws.cell(row=1, column=key_col + 2, value="unit / note").font = bold
        for i, (kw, val, note) in enumerate(rows, start=2):
            ws.cell(row=i, column=key_col, value=kw)
            ws.cell(row=i, column=key_col + 1, value=val)
            if note:
                ws.cell(row=i, column=key_col + 2, value=note)
        ws.column_dimensions[openpyxl.utils.get_column_letter(key_col)].width = 22
        ws.column_dimensions[openpyxl.utils.get_column_letter(key_col + 1)].width = 18
    info = wb.create_sheet("Notes")
    info["A1"] = "Default configuration for a 100 Gb/s per lane backplane channel (PAM4, 53.125 GBd)."
    info["A2"] = "The engine reads the keyword/value pairs of sheet COM_Settings."
    fixed = datetime.datetime(2025, 1, 1, 0, 0, 0)
    wb.properties.created = fixed
    wb.properties.modified = fixed
    wb.properties.creator = "Vantrel"
    wb.save(path)
    _to_shared_strings(path)
    _fix_zip_times(path, fixed)


def _to_shared_strings(path):
    """Turns the inline-string cells into shared strings with the workbook
    module's own converter."""
    tool = os.environ.get("VANTREL_SHARED_STRINGS",
                          os.path.join(ROOT, "build", "bin", "vantrel_shared_strings"))
    if not os.access(tool, os.X_OK):
        sys.exit("make_demo_data: %s not found; build it first "
                 "(cmake --build build --target vantrel_shared_strings)" % tool)
    subprocess.run([tool, path], check=True)


def _fix_zip_times(path, when):
    """Rewrites the package with fixed member times, so that the bytes depend
    only on the content."""
    with zipfile.ZipFile(path) as z:
        members = [(i.filename, z.read(i.filename)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=when.timetuple()[:6])
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


# --------------------------------------------------------------------------
# Touchstone files
# --------------------------------------------------------------------------

F_STEP_HZ = 20e6
F_STOP_HZ = 50e9
FREQ = np.arange(1, int(round(F_STOP_HZ / F_STEP_HZ)) + 1) * F_STEP_HZ  # 20 MHz .. 50 GHz


def channel_transfer(f_hz, skin_db, diel_db, delay_s):
    """A lossy line: skin-effect loss with its minimum phase ((1+j) sqrt f),
    dielectric loss growing with f, and a flight delay. skin_db and diel_db are
    the two losses in dB at 1 GHz."""
    fg = f_hz / 1e9
    skin_np = skin_db / 8.685889638 * np.sqrt(fg)
    diel_np = diel_db / 8.685889638 * fg
    # The dielectric term's causal partner: a slowly growing extra delay.
    diel_phase = (2.0 / np.pi) * diel_np * np.log(np.maximum(fg, 1e-3) / 1.0)
    return np.exp(-(1 + 1j) * skin_np - diel_np - 1j * (2 * np.pi * f_hz * delay_s + diel_phase))


def reflection(f_hz, h, rho_near, t_near, rho_far):
    """Reflection seen at a port: a near discontinuity (via, connector) that
    vanishes at DC, a weaker one part way along the line, and the far end,
    seen through the line twice."""
    w = 2 * np.pi * f_hz
    near = rho_near * (1 - np.exp(-1j * w * 2 * t_near)) * 0.5
    mid = 0.4 * rho_near * (1 - np.exp(-1j * w * 2 * 0.61 * t_near)) * 0.5 \
        * np.sqrt(np.abs(h)) * np.exp(-1j * w * 0.37e-9)
    far = rho_far * h * h * np.exp(-1j * w * 25e-12)
    return near + mid + far


def mixed_to_single(sdd, scc):
    """Single-ended 4-port S from the differential and common-mode 2-ports of a
    symmetric pair, ports ordered tx+ = 1, rx+ = 2, tx- = 3, rx- = 4 (the
    workbook's Port Order [1 3 2 4]). No mode conversion."""
    n = sdd.shape[0]
    s_mm = np.zeros((n, 4, 4), dtype=complex)
    s_mm[:, 0:2, 0:2] = sdd
    s_mm[:, 2:4, 2:4] = scc
    r = 1 / np.sqrt(2)
    # rows: d1, d2, c1, c2; columns: single-ended ports 1..4
    m = np.array([[r, 0, -r, 0],
                  [0, r, 0, -r],
                  [r, 0, r, 0],
                  [0, r, 0, r]])
    return np.einsum("ji,fjk,kl->fil", m, s_mm, m)  # M^T S_mm M


def two_port(trans, refl_1, refl_2):
    n = trans.shape[0]
    s = np.zeros((n, 2, 2), dtype=complex)
    s[:, 0, 0] = refl_1
    s[:, 1, 1] = refl_2
    s[:, 0, 1] = trans
    s[:, 1, 0] = trans
    return s


def limit_passive(s, margin=0.995):
    """Scales each frequency point down where its largest singular value would
    exceed the margin, so that the network is passive everywhere."""
    sv = np.linalg.svd(s, compute_uv=False)[:, 0]
    scale = np.minimum(1.0, margin / sv)
    return s * scale[:, None, None]


def thru_network():
    hd = channel_transfer(FREQ, skin_db=0.95, diel_db=0.72, delay_s=1.6e-9)
    hc = channel_transfer(FREQ, skin_db=1.05, diel_db=0.80, delay_s=1.62e-9)
    g1 = reflection(FREQ, hd, rho_near=0.16, t_near=47.3e-12, rho_far=0.10)
    g2 = reflection(FREQ, hd, rho_near=0.13, t_near=54.1e-12, rho_far=0.09)
    gc = reflection(FREQ, hc, rho_near=0.25, t_near=49.2e-12, rho_far=0.12)
    sdd = two_port(hd, g1, g2)
    scc = two_port(hc, gc, gc)
    return limit_passive(mixed_to_single(sdd, scc))


def xtalk_network(kind, coupling, delay_s, seed):
    """Aggressor pair (ports 1, 3) to victim pair (ports 2, 4). FEXT grows with
    frequency and shares the channel's loss; NEXT builds up over the coupled
    length and levels off, with the ripple of that length."""
    rng = np.random.default_rng(seed)
    hd = channel_transfer(FREQ, skin_db=0.95, diel_db=0.72, delay_s=delay_s)
    w = 2 * np.pi * FREQ
    fg = FREQ / 1e9
    if kind == "FEXT":
        x = coupling * (1j * fg / 10.0) * hd / (1 + fg / 40.0)
    else:
        t_len = 0.35e-9  # coupled length as flight time
        x = coupling * (1 - hd[:] / np.abs(hd) * np.exp(-1j * w * (2 * t_len - delay_s))
                        * np.exp(-fg / 30.0)) * (1j * fg / (3 + 1j * fg))
    x = x * (1 + 0.15 * np.sin(w * 0.21e-9 + rng.uniform(0, 2 * np.pi)))
    xc = 0.3 * x
    t_near = rng.uniform(40e-12, 60e-12)
    g = reflection(FREQ, hd, rho_near=0.14, t_near=t_near, rho_far=0.08)
    gc = reflection(FREQ, hd, rho_near=0.22, t_near=t_near, rho_far=0.1)
    sdd = two_port(x, g, g)
    scc = two_port(xc, gc, gc)
    return limit_passive(mixed_to_single(sdd, scc))


def write_touchstone(path, s, comment):
    lines = ["! " + c for c in comment]
    lines.append("! ports: 1 = tx+, 2 = rx+, 3 = tx-, 4 = rx- (Port Order [1 3 2 4])")
    lines.append("# GHz S MA R 50")
    mag = np.abs(s)
    ang = np.degrees(np.angle(s))
    for i, f in enumerate(FREQ):
        for r in range(4):
            pairs = " ".join("%.6g %.3f" % (mag[i, r, c], ang[i, r, c]) for c in range(4))
            lines.append(("%.2f " % (f / 1e9) if r == 0 else "    ") + pairs)
    with open(path, "w", newline="\n") as fh:
        fh.write("\n".join(lines) + "\n")


def sdd21_db(s):
    # Differential transmission with the port order above.
    r = 1 / np.sqrt(2)
    a = np.array([r, 0, -r, 0])  # d at port pair (1, 3)
    b = np.array([0, r, 0, -r])  # d at port pair (2, 4)
    return 20 * np.log10(np.abs(np.einsum("i,fij,j->f", b, s, a)))


def check(name, s):
    sv = np.linalg.svd(s, compute_uv=False)[:, 0]
    recip = np.max(np.abs(s - np.transpose(s, (0, 2, 1))))
    nyq = F_B_GBD / 2 * 1e9
    k = int(np.argmin(np.abs(FREQ - nyq)))
    print("%-34s max sv %.4f  reciprocity %.1e  SDD21 at %.2f GHz: %.2f dB"
          % (name, sv.max(), recip, FREQ[k] / 1e9, sdd21_db(s)[k]))
    if sv.max() > 1.0:
        sys.exit("%s is not passive" % name)


# --------------------------------------------------------------------------
# Demo scenarios
# --------------------------------------------------------------------------

def write_scenario(path, data):
    with open(path, "w", encoding="utf-8", newline="\n") as fh:
        json.dump(data, fh, ensure_ascii=False, indent=2)
        fh.write("\n")


def main():
    for d in (XLSX_DIR, SNP_DIR, DEMO_DIR):
        os.makedirs(d, exist_ok=True)
    write_workbook(os.path.join(XLSX_DIR, WORKBOOK_NAME))

    files = {
        "backplane_thru.s4p": (thru_network(), "thru channel, about 0.5 m of backplane with two connectors"),
        "backplane_fext1.s4p": (xtalk_network("FEXT", 0.05, 1.6e-9, 1), "far-end crosstalk, neighbour pair 1"),
        "backplane_fext2.s4p": (xtalk_network("FEXT", 0.03, 1.61e-9, 2), "far-end crosstalk, neighbour pair 2"),
        "backplane_next1.s4p": (xtalk_network("NEXT", 0.0045, 0.1e-9, 3), "near-end crosstalk, neighbour pair 1"),
        "backplane_next2.s4p": (xtalk_network("NEXT", 0.0028, 0.12e-9, 4), "near-end crosstalk, neighbour pair 2"),
    }
    for name, (s, what) in files.items():
        check(name, s)
        write_touchstone(os.path.join(SNP_DIR, name), s,
                         ["Vantrel demo data: " + what, "synthetic, passive and reciprocal"])

    snp = "../resources/Sparameters/"
    write_scenario(os.path.join(DEMO_DIR, "scenario_1_53p125GBd_100G_KR.json"), {
        "description": "演示：100G KR 背板信道（53.125 GBd），直通 + 2 FEXT + 2 NEXT",
        "config_file": "../resources/ExcelConfigFiles/" + WORKBOOK_NAME,
        "thru_file": snp + "backplane_thru.s4p",
        "fext_files": [snp + "backplane_fext1.s4p", snp + "backplane_fext2.s4p"],
        "next_files": [snp + "backplane_next1.s4p", snp + "backplane_next2.s4p"],
        "noise_file": "",
    })
    write_scenario(os.path.join(DEMO_DIR, "scenario_2_53p125GBd_100G_KR_thru_only.json"), {
        "description": "演示：100G KR 背板信道，仅直通（无串扰）",
        "config_file": "../resources/ExcelConfigFiles/" + WORKBOOK_NAME,
        "thru_file": snp + "backplane_thru.s4p",
        "fext_files": [],
        "next_files": [],
        "noise_file": "",
    })


if __name__ == "__main__":
    main()
