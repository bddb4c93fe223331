#!/usr/bin/env python3
"""Writes runtime_fomula.txt and power_fomula.txt for the CPU domains of a
platform XML file: one block per domain from domain 1 on, one row per pair of
a CPU frequency step and a DDR frequency step. The models are documented in
config/README.md; edit the per-domain figures below to describe another SoC.

usage: gen_fomula.py [platform.xml [output-dir]]
"""
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_XML = os.path.join(HERE, "odm/etc/xml/gamesched_platform_config.xml")

# Per CPU domain: instructions per cycle, branch-miss penalty (cycles), share
# of a DDR access latency that is not hidden by other work, leakage factor
# (mW per V^2), dynamic factor (mW per V^2 per GHz of one core) and the
# voltage at the lowest and the highest frequency step.
DOMAIN_MODEL = [
    {"ipc": 1.2, "branch_penalty": 9, "exposed": 0.45, "leak": 20.0, "dyn": 142.9, "vmin": 0.55, "vmax": 0.95},
    {"ipc": 2.0, "branch_penalty": 13, "exposed": 0.25, "leak": 60.0, "dyn": 400.6, "vmin": 0.56, "vmax": 1.00},
    {"ipc": 2.6, "branch_penalty": 15, "exposed": 0.20, "leak": 90.0, "dyn": 683.0, "vmin": 0.60, "vmax": 1.05},
]
COEF_NUM = 16
SCALE_BASE = 8          # coefficients 8.. divide the raw PMU counts
CONSTANT_MS = 0.08      # fixed cost of a frame's CPU work, ms
DDR_BASE_LATENCY_NS = 55.0
DDR_LATENCY_KHZ_NS = 1.2e8   # latency part that scales with 1 / DDR frequency (kHz)


def ints(text):
    return [int(t) for t in text.split()]


def load(xml_path):
    root = ET.parse(xml_path).getroot()
    domains = [ints(d.find("freqs").text) for d in root.find("cpu_domain_list").findall("mCpuDomains")]
    ddr = ints(root.find("ddr_info_list").find("mDdrInfo").find("ddrFreq").text)
    events = [int(e.find("normalizeCoef").text) for e in root.find("pmu_event_list").findall("mPmuEvents")]
    return domains, ddr, events


def voltage(model, freqs, f):
    span = freqs[-1] - freqs[0]
    x = (f - freqs[0]) / span if span else 1.0
    return model["vmin"] + (model["vmax"] - model["vmin"]) * x


def runtime_row(model, f, m, n_events):
    """Coefficients of runtime_ms = sum(c[i] * count_i / normalizeCoef_i) + c[n]."""
    c = [0.0] * COEF_NUM
    latency_ns = DDR_BASE_LATENCY_NS + DDR_LATENCY_KHZ_NS / m
    weights = [
        1000.0 / (model["ipc"] * f),                  # per 1000 instructions
        100.0 * latency_ns * model["exposed"] * 1e-6,  # per 100 cache misses
        100.0 * model["branch_penalty"] / f,           # per 100 branch misses
        1000.0 * 0.2 / f,                              # per 1000 backend stall cycles
    ]
    for i in range(n_events):
        c[i] = weights[i] if i < len(weights) else 1e-6
    c[n_events] = CONSTANT_MS
    for i in range(n_events):
        c[SCALE_BASE + i] = 1.0
    return c


def power_row(model, freqs, f, ddr, m):
    """c[0] one busy core, mW; c[1] domain leakage, mW; c[2] DDR, mW;
    c[3] energy of 100 cache misses, uJ."""
    c = [0.0] * COEF_NUM
    v = voltage(model, freqs, f)
    c[0] = model["dyn"] * v * v * (f / 1e6)
    c[1] = model["leak"] * v * v
    c[2], c[3] = ddr_power(ddr, m)
    return c


def ddr_power(ddr, m):
    """DDR power at step m (kHz), mW, and the energy of 100 cache misses, uJ."""
    return 100.0 + 0.18 * (m / 1000.0), 0.6 + 0.4 * m / ddr[-1]


def write(path, blocks):
    with open(path, "w") as out:
        for rows in blocks:
            out.write("%d\n" % len(rows))
            for cpu_idx, ddr_idx, coef in rows:
                out.write("%d, %d, " % (cpu_idx, ddr_idx))
                out.write(" ".join("%.9f," % v for v in coef))
                out.write("\n")


def main():
    xml_path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_XML
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(xml_path)
    domains, ddr, events = load(xml_path)
    runtime, power = [], []
    for d in range(1, len(domains)):
        model = DOMAIN_MODEL[min(d, len(DOMAIN_MODEL) - 1)]
        freqs = domains[d]
        rt, pw = [], []
        for i, f in enumerate(freqs):
            for j, m in enumerate(ddr):
                rt.append((i, j, runtime_row(model, f, m, len(events))))
                pw.append((i, j, power_row(model, freqs, f, ddr, m)))
        runtime.append(rt)
        power.append(pw)
    write(os.path.join(out_dir, "runtime_fomula.txt"), runtime)
    write(os.path.join(out_dir, "power_fomula.txt"), power)


if __name__ == "__main__":
    main()
