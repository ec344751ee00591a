"""scikit-rf reading and writing the benchmark's Touchstone file; prints "name seconds"."""
import os
import sys
import time
import warnings

warnings.filterwarnings("ignore")
import numpy as np

np.bool = bool
np.complex = complex
import skrf  # noqa: E402

path, out = sys.argv[1], sys.argv[2]
t0 = time.perf_counter()
ntwk = skrf.Network(path)
print("skrf_read", time.perf_counter() - t0)
d, name = os.path.split(out)
t0 = time.perf_counter()
ntwk.write_touchstone(name.rsplit(".", 1)[0], dir=d, form="ri")
print("skrf_write", time.perf_counter() - t0)
