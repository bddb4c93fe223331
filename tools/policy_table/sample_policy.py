#!/usr/bin/env python3
"""Writes tools/policy_table/hand_made_freq_info.txt, the hand-made policy
table of the virtual phone (the shipped config/freq_info.txt is trained by
tools/policy_trainer).

Not a trained policy: a plain rule per domain that rises with the load the
domain's agent looks at and with the frame-rate gap, so that the simulator and
the tests have a table with the real layout. Frequency steps per domain: 16
(little), 20 (middle), 22 (big); the 90 and 120 fps blocks start higher.

    tools/policy_table/sample_policy.py > tools/policy_table/hand_made_freq_info.txt
"""

TILES = {
    0: [128, 256, 384, 512, 640, 768, 896],   # render-thread load
    2: [512, 1024, 1536, 2048, 2560],         # heavy-thread load
    3: [15, 20, 25, 30, 40, 60],              # frame-rate gap (tenths) + 20
    9: [256, 512, 768],                       # busiest CPU of the big domain
}
GAP_STEP = [-2, -1, 0, 1, 3, 5, 8]            # per tile of input 3
AGENTS = [
    # id, key input, base index per load tile, frequency steps
    (0, 2, [2, 4, 6, 8, 10, 12], 16),
    (1, 0, [2, 4, 6, 9, 11, 13, 16, 18], 20),
    (2, 9, [0, 5, 10, 15], 22),
]
BLOCKS = [("block default", 0), ("block game 0 fps 90", 1), ("block game 0 fps 120", 2)]


def block(header, lift):
    out = [header]
    for i in sorted(TILES):
        out.append("  tile %d:%s" % (i, "".join(" %d" % t for t in TILES[i])))
    for agent, key, base, steps in AGENTS:
        out.append("  agent %d keys %d 3" % (agent, key))
        for row, b in enumerate(base):
            vals = [min(max(b + lift + g, 0), steps - 1) for g in GAP_STEP]
            out.append("    map %d:%s" % (row, "".join(" %d" % v for v in vals)))
    return out


lines = []
for n, (header, lift) in enumerate(BLOCKS):
    if n:
        lines.append("")
    lines += block(header, lift)
print("\n".join(lines))
