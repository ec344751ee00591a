"""numpy, scikit-rf and scipy doing what the netmath benchmark does; prints "name seconds"."""
import sys
import time
import warnings

warnings.filterwarnings("ignore")
import numpy as np

np.bool = bool
np.complex = complex
import skrf  # noqa: E402
from scipy.interpolate import CubicSpline  # noqa: E402


def load(path):
    raw = open(path, "rb").read()
    f_count, n = np.frombuffer(raw[:16], dtype=np.int64)
    off = 16
    f = np.frombuffer(raw[off:off + 8 * f_count], dtype=np.float64).copy()
    off += 8 * f_count
    s = np.frombuffer(raw[off:off + 16 * f_count * n * n], dtype=np.complex128).reshape(f_count, n, n).copy()
    return f, s


def s_to_t(s):
    n = s.shape[1] // 2
    s11, s12, s21, s22 = s[:, :n, :n], s[:, :n, n:], s[:, n:, :n], s[:, n:, n:]
    if np.any(np.abs(np.linalg.det(s21)) < 1e-300):
        raise ValueError("singular")
    inv = np.linalg.inv(s21)
    t = np.zeros_like(s)
    a = s11 @ inv
    t[:, :n, :n] = s12 - a @ s22
    t[:, :n, n:] = a
    t[:, n:, :n] = -inv @ s22
    t[:, n:, n:] = inv
    return t


def t_to_s(t):
    n = t.shape[1] // 2
    t11, t12, t21, t22 = t[:, :n, :n], t[:, :n, n:], t[:, n:, :n], t[:, n:, n:]
    if np.any(np.abs(np.linalg.det(t22)) < 1e-300):
        raise ValueError("singular")
    inv = np.linalg.inv(t22)
    s = np.zeros_like(t)
    a = t12 @ inv
    s[:, :n, :n] = a
    s[:, :n, n:] = t11 - a @ t21
    s[:, n:, :n] = inv
    s[:, n:, n:] = -inv @ t21
    return s


def best(f, repeat=3):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


(fa, sa), (fb, sb), (fc, sc), (fm, sm), (ft, _) = [load(p) for p in sys.argv[1:6]]


def deembed():
    tl = np.linalg.inv(s_to_t(sa))
    tr = np.linalg.inv(s_to_t(sc))
    return t_to_s(tl @ s_to_t(sm) @ tr)


def cascade():
    return t_to_s(s_to_t(sa) @ s_to_t(sb) @ s_to_t(sc))


print("numpy_deembed", best(deembed))
print("numpy_cascade", best(cascade))
na, nb, nc = (skrf.Network(frequency=skrf.Frequency.from_f(f, unit="hz"), s=s, z0=50) for f, s in ((fa, sa), (fb, sb), (fc, sc)))
print("skrf_cascade", best(lambda: skrf.cascade(skrf.cascade(na, nb), nc), repeat=1))


def spline():
    re = CubicSpline(fa, sa.real, axis=0, bc_type="not-a-knot")(ft)
    im = CubicSpline(fa, sa.imag, axis=0, bc_type="not-a-knot")(ft)
    return re + 1j * im


print("scipy_cubicspline", best(spline))
new_f = skrf.Frequency.from_f(ft, unit="hz")
print("skrf_interpolate", best(lambda: na.interpolate(new_f, kind="cubic"), repeat=1))
