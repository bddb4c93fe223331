#!/usr/bin/env python3
"""Builds the measured phone from freqbench's sm8350 runs: the simulator's SoC
file and the library's platform and formula files, so that the two describe
one phone and neither holds a power figure typed by hand.

usage: fit_measured_soc.py DATA_DIR [OUT_DIR]

DATA_DIR holds sm8350.csv and sm8350.json (shared/data/cpu-power beside the
repository). OUT_DIR (default config/sm8350 beside this script) receives
  soc/sm8350_energy_model.txt
  odm/etc/xml/gamesched_platform_config.xml
  odm/etc/xml/runtime_fomula.txt
  odm/etc/xml/power_fomula.txt
The common file odm/etc/xml/gamesched_comm_config.xml of that set is kept by
hand (it holds paths and switches, no figure of the SoC's CPUs).

What is fitted, per cluster (config/sm8350/README.md says why):
- the frequency table: every frequency freqbench ran;
- speed: CoreMarks/MHz, the median over the runs that held their clock (a run
  more than CLOCK_HELD_SHARE below the median did not: throttled or a governor
  moved the clock, so its power belongs to a lower frequency); the big core
  keeps the synthetic phone's IPC (BIG_IPC), the data only give ratios;
- power of one busy CPU: P(f) = a + b f + c f^3 (f in GHz, a, b, c >= 0, so
  the curve rises), least squares on the relative error over the same runs;
  a, the power at no clock, is the cluster's awake cost (static), paid while
  any of its CPUs is up; b f + c f^3 is the busy CPU's own;
- power collapse: the idle runs (the core online, idle) less the baseline,
  averaged; the cost is that mean, or 0 when the runs cannot tell it from 0.
Estimated, not measured, and marked so in the SoC file: the clock-gated idle
cost (WFI_SHARE of the busy CPU's own power), the idle states' residencies and
exit latencies, branch penalties and memory exposure, the GPU and DDR.
"""
import csv
import json
import math
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_fomula  # noqa: E402  (runtime rows and the formula file layout)

SOC = "sm8350"
CLOCK_HELD_SHARE = 0.02   # a run this far below its cluster's median CoreMarks/MHz did not hold its clock
BIG_IPC = 2.6             # the synthetic phone's big-core IPC: the games' instruction counts were set for it
WFI_SHARE = 0.10          # estimate: a clock-gated CPU keeps its leakage, taken as this share of its busy power

# Per cluster, by the first CPU freqbench ran: name, CPUs, core, PMU type, and
# the estimates the data cannot give (branch-miss penalty in cycles, exposed
# share of a memory access; the synthetic phone's figures for the same class
# of core) and the idle states. Idle figures, in us: power collapse of one
# CPU (target residency, exit latency) and the cluster's off state, in the
# shape of the SoC's public device-tree idle states (silver and gold rail
# power collapse, the cluster's L3 off state, whose figures serve here for
# each cluster's own off state).
CLUSTERS = [
    {"cpu": 1, "name": "little", "cpus": [0, 1, 2, 3], "core": "a55", "pmu_type": 8,
     "branch_penalty": 9, "exposed": 0.45, "collapse": (3934, 909), "off": (9987, 6562)},
    {"cpu": 4, "name": "middle", "cpus": [4, 5, 6], "core": "a78", "pmu_type": 9,
     "branch_penalty": 13, "exposed": 0.25, "collapse": (4488, 1461), "off": (9987, 6562)},
    {"cpu": 7, "name": "big", "cpus": [7], "core": "x1", "pmu_type": 10,
     "branch_penalty": 15, "exposed": 0.20, "collapse": (4488, 1461), "off": (9987, 6562)},
]

# Estimates, as the synthetic phone models them (no measurement here): a Mali
# GPU (kHz, uW busy, static uW) and LPDDR5 (kHz, uW).
GPU = [(150000, 162942, 36300), (265000, 341927, 43118), (350000, 508327, 48533), (400000, 620870, 51869),
       (500000, 880876, 58872), (600000, 1190757, 66319), (700000, 1554494, 74209), (800000, 1976067, 82542),
       (848000, 2200134, 86700)]
GPU_LOW_LIMITS_MHZ = [150, 265, 400]
DDR = [(547000, 198460), (768000, 238240), (1017000, 283060), (1353000, 343540), (1555000, 379900),
       (1708000, 407440), (2092000, 476560), (2736000, 592480), (3196000, 675280)]
DDR_BYTES_PER_CYCLE = 16
DDR_LOW_SHARE = 0.6

# Boost and thermal ladders: (domain, share of its table, share of the big
# domain's table or None), the shares at which the synthetic phone's ladders
# stand in its tables; each share picks the nearest step, and the DDR step
# stands at the same share of the DDR table.
BOOST = [(1, 0.26, None), (1, 0.42, None), (1, 0.58, None), (1, 0.68, None), (1, 0.79, None), (1, 0.89, 0.62),
         (1, 1.00, 0.81), (2, 0.62, None), (2, 0.76, None), (2, 0.90, None), (2, 1.00, None)]
THERMAL = [(1, 0.42, None), (1, 0.63, None), (2, 0.48, None), (2, 0.67, None)]
# Lower limits: three levels, by share of the little table and of the middle table.
LP_LIMITS = [0.0, 0.40, 0.67]
PF_LIMITS = [0.0, 0.26, 0.53]


def read_runs(data_dir):
    runs = {}
    with open(os.path.join(data_dir, SOC + ".csv"), newline="") as f:
        for row in csv.DictReader(f):
            runs.setdefault(int(row["CPU"]), []).append({
                "khz": int(row["Frequency (kHz)"]),
                "cm_mhz": float(row["CoreMarks/MHz"]),
                "cm_s": float(row["CoreMarks (iter/s)"]),
                "mw": float(row["Power (mW)"]),
            })
    with open(os.path.join(data_dir, SOC + ".json")) as f:
        raw = json.load(f)
    baseline = raw["housekeeping"]["power_mean"]
    idle = {}
    for cpu, block in raw["cpus"].items():
        idle[int(cpu)] = [r["idle"]["power_mean"] - baseline for r in block["freqs"].values()]
    return runs, idle


def solve(m, v):
    """Gaussian elimination with partial pivoting; None when singular."""
    n = len(v)
    a = [list(m[i]) + [v[i]] for i in range(n)]
    for col in range(n):
        piv = max(range(col, n), key=lambda r: abs(a[r][col]))
        if abs(a[piv][col]) < 1e-12:
            return None
        a[col], a[piv] = a[piv], a[col]
        for r in range(n):
            if r != col:
                k = a[r][col] / a[col][col]
                for c in range(col, n + 1):
                    a[r][c] -= k * a[col][c]
    return [a[i][n] / a[i][i] for i in range(n)]


def fit_power(points):
    """a, b, c >= 0 of P = a + b f + c f^3 (f in GHz, P in mW) with the least
    relative squared error: every subset of free terms, the best feasible."""
    basis = [lambda f: 1.0, lambda f: f, lambda f: f ** 3]
    best = None
    for mask in range(1, 8):
        terms = [i for i in range(3) if mask >> i & 1]
        rows = [[basis[i](p[0]) / p[1] for i in terms] for p in points]
        ata = [[sum(r[i] * r[j] for r in rows) for j in range(len(terms))] for i in range(len(terms))]
        atb = [sum(r[i] for r in rows) for i in range(len(terms))]
        x = solve(ata, atb)
        if x is None or min(x) < 0:
            continue
        coef = [0.0, 0.0, 0.0]
        for i, t in enumerate(terms):
            coef[t] = x[i]
        err = sum((power_at(coef, f) / mw - 1.0) ** 2 for f, mw in points)
        if best is None or err < best[0]:
            best = (err, coef)
    return best[1]


def power_at(coef, ghz):
    return coef[0] + coef[1] * ghz + coef[2] * ghz ** 3


def fit_cluster(desc, runs, idle):
    median = statistics.median(r["cm_mhz"] for r in runs)
    held = [r for r in runs if r["cm_mhz"] >= median * (1.0 - CLOCK_HELD_SHARE)]
    cm_mhz = statistics.median(r["cm_mhz"] for r in held)
    coef = fit_power([(r["khz"] / 1e6, r["mw"]) for r in held])
    errors = [power_at(coef, r["khz"] / 1e6) / r["mw"] - 1.0 for r in held]
    speed_errors = [cm_mhz * r["khz"] / 1000.0 / r["cm_s"] - 1.0 for r in held]
    mean_idle = statistics.mean(idle)
    spread = statistics.stdev(idle) / math.sqrt(len(idle))
    return {
        "desc": desc,
        "freqs": [r["khz"] for r in runs],
        "dropped": [r["khz"] for r in runs if r not in held],
        "cm_mhz": cm_mhz,
        "coef": coef,
        "max_err": max(abs(e) for e in errors),
        "rms_err": math.sqrt(sum(e * e for e in errors) / len(errors)),
        "max_speed_err": max(abs(e) for e in speed_errors),
        "idle_mean_mw": mean_idle,
        "idle_se_mw": spread,
        # Indistinguishable from nothing when the mean is within two standard errors of 0.
        "collapse_uw": 0 if mean_idle < 2 * spread else int(round(mean_idle * 1000)),
    }


def states(cluster):
    """(kHz, busy uW of the CPU's own, static uW, clock-gated idle uW) per state."""
    static_mw = cluster["coef"][0]
    out = []
    for khz in cluster["freqs"]:
        own = power_at(cluster["coef"], khz / 1e6) - static_mw
        out.append((khz, int(round(own * 1000)), int(round(static_mw * 1000)), int(round(own * WFI_SHARE * 1000))))
    return out


def ipc(cluster, clusters):
    """The cluster's IPC, as both the SoC file and the runtime rows carry it."""
    return round(BIG_IPC * cluster["cm_mhz"] / clusters[-1]["cm_mhz"], 3)


def pct(x):
    return "%.1f %%" % (100.0 * x)


def soc_text(clusters):
    top = max(c["cm_mhz"] * c["freqs"][-1] for c in clusters)
    lines = [
        "# Energy model of the measured phone: a Snapdragon 888 (sm8350), 4 x Cortex-A55,",
        "# 3 x Cortex-A78, 1 x Cortex-X1. Written by config/fit_measured_soc.py from",
        "# freqbench's runs (shared/data/cpu-power/sm8350.*): do not edit, run the script.",
        "#",
        "# Layout as config/soc/qx8475_energy_model.txt, with idle states: a fourth ps",
        "# column is one clock-gated idle CPU at that state (uW), idle_collapse gives a",
        "# collapsed CPU's cost (uW), target residency and exit latency (us), and",
        "# idle_cluster_off the residency and exit latency of the cluster's off state.",
        "#",
        "# Measured: the frequency tables; per state the power of one busy CPU, fitted",
        "# as P(f) = a + b f + c f^3 (f in GHz, a, b, c >= 0) and split into the",
        "# cluster's awake cost a (static column) and the CPU's own b f + c f^3 (second",
        "# column); speed from CoreMarks/MHz (ipc, capacity); a collapsed CPU's cost from",
        "# the idle runs. Estimated: the clock-gated cost (%d %% of the CPU's own power)," % round(WFI_SHARE * 100),
        "# residencies and exit latencies (the shape of the SoC's public device-tree idle",
        "# states), branch_penalty and memory_exposed, the GPU and the DDR (the synthetic",
        "# phone's figures). The big core keeps the synthetic phone's IPC %.1f; the others" % BIG_IPC,
        "# follow by CoreMarks/MHz.",
        "#",
        "# Fit, over the runs that held their clock (a run more than %s below the" % pct(CLOCK_HELD_SHARE),
        "# cluster's median CoreMarks/MHz did not):",
    ]
    for c in clusters:
        s = c["desc"]
        a, b, k = c["coef"]
        lines.append("#   %s: CoreMarks/MHz %.4f; P = %.2f + %.2f f + %.2f f^3 mW; power error rms %s, max %s;"
                     % (s["name"], c["cm_mhz"], a, b, k, pct(c["rms_err"]), pct(c["max_err"])))
        lines.append("#     speed error max %s; not fitted (clock not held): %s;"
                     % (pct(c["max_speed_err"]), " ".join(str(f) for f in c["dropped"]) or "none"))
        lines.append("#     idle runs less baseline %.1f mW +/- %.1f (standard error), collapse cost %d uW"
                     % (c["idle_mean_mw"], c["idle_se_mw"], c["collapse_uw"]))
    lines += [
        "",
        "soc SM8350",
        "",
        "# Kernel files that the phone's init sets at boot: a stock phone at rest, as",
        "# the synthetic phone (top-app unclamped, the WALT sync switch off).",
        "boot",
        "  file /dev/cpuctl/top-app/cpu.uclamp.min 0",
        "  file /dev/cpuctl/top-app/cpu.uclamp.max max",
        "  file /proc/sys/walt/vezerav_sync_freq 0",
        "end",
    ]
    for c in clusters:
        s = c["desc"]
        lines += [
            "",
            "cpu_domain %s" % s["name"],
            "  cpus %s" % " ".join(str(x) for x in s["cpus"]),
            "  capacity %d" % round(1024 * c["cm_mhz"] * c["freqs"][-1] / top),
            "  ipc %.3f" % ipc(c, clusters),
            "  branch_penalty %d" % s["branch_penalty"],
            "  memory_exposed %.2f" % s["exposed"],
            "  governor schedutil",
            "  pmu armv8_cortex_%s %d" % (s["core"], s["pmu_type"]),
            "  idle_collapse %d %d %d" % (c["collapse_uw"], s["collapse"][0], s["collapse"][1]),
            "  idle_cluster_off %d %d" % s["off"],
            "  #  kHz       uW/CPU   static uW  idle uW",
        ]
        for khz, own, static, wfi in states(c):
            lines.append("  ps %8d %9d %9d %8d" % (khz, own, static, wfi))
        lines.append("end")
    lines += ["", "# Estimates: the synthetic phone's GPU.", "gpu mali", "  #  kHz       uW       static uW"]
    lines += ["  ps %8d %9d %8d" % g for g in GPU]
    lines += ["end", "", "# Estimates: the synthetic phone's memory.", "ddr lpddr5",
              "  bytes_per_cycle %d          # peak MB/s per MHz" % DDR_BYTES_PER_CYCLE,
              "  latency 55 120000000        # access latency, ns: 55 + 1.2e8 / frequency(kHz)",
              "  access_energy_pj 6000 10000 # per 64-byte line, at the lowest and the highest step",
              "  #  kHz       uW"]
    lines += ["  ps %8d %9d" % d for d in DDR]
    lines.append("end")
    return "\n".join(lines) + "\n"


def step(table, share):
    return table[int(round(share * (len(table) - 1)))]


def ddr_for(share):
    return DDR[int(round(share * (len(DDR) - 1)))][0]


def ladder(clusters, items):
    out = []
    for dom, share, big_share in items:
        text = "%d %d %d" % (dom, step(clusters[dom]["freqs"], share), ddr_for(share))
        if big_share is not None:
            text += " %d" % step(clusters[-1]["freqs"], big_share)
        out.append(text)
    return out


def platform_text(clusters):
    ddr_khz = [d[0] for d in DDR]
    bws = [k // 1000 * DDR_BYTES_PER_CYCLE for k in ddr_khz]
    low = [int(b * DDR_LOW_SHARE) for b in bws]
    boost = ladder(clusters, BOOST)
    thermal = ladder(clusters, THERMAL)
    out = [
        '<?xml version="1.0" encoding="utf-8"?>',
        "<!-- Platform description of the measured phone (sm8350): 4 x A55 (CPUs 0-3),",
        "     3 x A78 (4-6), 1 x X1 (7). Written by config/fit_measured_soc.py with",
        "     soc/sm8350_energy_model.txt and the two formula files: do not edit, run",
        "     the script. Every element is described in config/README.md. -->",
        "<GameSchedPlatformConfig>",
        '    <cpu_domain_list para_size="%d">' % len(clusters),
    ]
    for c in clusters:
        s = c["desc"]
        mask = sum(1 << x for x in s["cpus"])
        out += [
            "        <mCpuDomains>",
            "            <numOfCpus>%d</numOfCpus>" % len(s["cpus"]),
            "            <cpuMask>0x%02x</cpuMask>" % mask,
            "            <cpuIds>%s</cpuIds>" % " ".join(str(x) for x in s["cpus"]),
            "            <numOfFreqs>%d</numOfFreqs>" % len(c["freqs"]),
            "            <freqs>%s</freqs>" % " ".join(str(f) for f in c["freqs"]),
            "            <scalingGovernor>schedutil</scalingGovernor>",
            "            <cpuType>armv8_cortex_%s</cpuType>" % s["core"],
            "        </mCpuDomains>",
        ]
    out += ["    </cpu_domain_list>", "", '    <pmu_event_list para_size="4">']
    for raw, name, norm, pred in [("0x1", "instructions", 1000, "CreatRLPredictor"),
                                  ("0x3", "cache-misses", 100, "CreatMeanValuePredictor"),
                                  ("0x5", "branch-misses", 100, "CreatMeanValuePredictor"),
                                  ("0x8", "stalled-cycles-backend", 1000, "nullptr")]:
        out += event("mPmuEvents", raw, name, norm, pred)
    out += ["    </pmu_event_list>", "", '    <counter_events_list para_size="3">']
    for raw, name in [("0x6", "GPU_ACTIVE"), ("0xa", "JS0_ACTIVE"), ("0x12", "JS1_ACTIVE")]:
        out += event("mCounterEvents", raw, name, 1, "nullptr")
    out += [
        "    </counter_events_list>",
        "",
        '    <ddr_info_list para_size="1">',
        "        <mDdrInfo>",
        "            <ddrFreq>%s</ddrFreq>" % " ".join(str(k) for k in ddr_khz),
        "            <ddrBws>%s</ddrBws>" % " ".join(str(b) for b in bws),
        "            <ddrBwsLowThre>%s</ddrBwsLowThre>" % " ".join(str(b) for b in low),
        "        </mDdrInfo>",
        "    </ddr_info_list>",
        "",
        '    <low_limit_freqs_list para_size="1">',
        "        <mLowLimitFreqs>",
        "            <lpCpuFreq>%s</lpCpuFreq>" % " ".join(str(step(clusters[0]["freqs"], x)) for x in LP_LIMITS),
        "            <pfCpuFreq>%s</pfCpuFreq>" % " ".join(str(step(clusters[1]["freqs"], x)) for x in PF_LIMITS),
        "            <gpuFreq>%s</gpuFreq>" % " ".join(str(g) for g in GPU_LOW_LIMITS_MHZ),
        "        </mLowLimitFreqs>",
        "    </low_limit_freqs_list>",
        "",
        "    <!-- domainId cpuFreq dramFreq [topDomainFreq], by domain, then frequency -->",
        '    <boost_combs_list para_size="%d">' % len(boost),
    ]
    out += ["        <boost_combs>%s</boost_combs>" % b for b in boost]
    out += ["    </boost_combs_list>", "", "    <!-- the same layout; each a ceiling for one thermal level -->",
            '    <thermal_combs_list para_size="%d">' % len(thermal)]
    out += ["        <boost_combs>%s</boost_combs>" % t for t in thermal]
    out += ["    </thermal_combs_list>", "</GameSchedPlatformConfig>"]
    return "\n".join(out) + "\n"


def event(tag, raw, name, norm, pred):
    return [
        "        <%s>" % tag,
        "            <rawId>%s</rawId>" % raw,
        "            <name>%s</name>" % name,
        "            <normalizeCoef>%d</normalizeCoef>" % norm,
        "            <predictorCreateFunc>%s</predictorCreateFunc>" % pred,
        "        </%s>" % tag,
    ]


def formula_blocks(clusters):
    ddr_khz = [d[0] for d in DDR]
    runtime, power = [], []
    for c in clusters[1:]:
        s = c["desc"]
        model = {"ipc": ipc(c, clusters), "branch_penalty": s["branch_penalty"],
                 "exposed": s["exposed"]}
        rt, pw = [], []
        for i, (khz, own, static, _) in enumerate(states(c)):
            for j, m in enumerate(ddr_khz):
                rt.append((i, j, gen_fomula.runtime_row(model, khz, m, 4)))
                row = [0.0] * gen_fomula.COEF_NUM
                row[0] = own / 1000.0
                row[1] = static / 1000.0
                row[2], row[3] = gen_fomula.ddr_power(ddr_khz, m)
                pw.append((i, j, row))
        runtime.append(rt)
        power.append(pw)
    return runtime, power


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    data_dir = sys.argv[1]
    out_dir = sys.argv[2] if len(sys.argv) == 3 else os.path.join(HERE, SOC)
    for name in (SOC + ".csv", SOC + ".json"):
        if not os.path.isfile(os.path.join(data_dir, name)):
            sys.stderr.write("fit_measured_soc.py: no %s in %s\n" % (name, data_dir))
            return 2
    runs, idle = read_runs(data_dir)
    clusters = [fit_cluster(s, runs[s["cpu"]], idle[s["cpu"]]) for s in CLUSTERS]
    soc_dir = os.path.join(out_dir, "soc")
    xml_dir = os.path.join(out_dir, "odm", "etc", "xml")
    os.makedirs(soc_dir, exist_ok=True)
    os.makedirs(xml_dir, exist_ok=True)
    with open(os.path.join(soc_dir, SOC + "_energy_model.txt"), "w") as f:
        f.write(soc_text(clusters))
    with open(os.path.join(xml_dir, "gamesched_platform_config.xml"), "w") as f:
        f.write(platform_text(clusters))
    runtime, power = formula_blocks(clusters)
    gen_fomula.write(os.path.join(xml_dir, "runtime_fomula.txt"), runtime)
    gen_fomula.write(os.path.join(xml_dir, "power_fomula.txt"), power)
    return 0


if __name__ == "__main__":
    sys.exit(main())
