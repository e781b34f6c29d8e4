#!/usr/bin/env python3
"""Per-stage instruction counts of the engine from callgrind profiles of vexlo-engine-profile.

usage: stage-table.py SECONDS NAME=FILE.out [NAME=FILE.out ...]

Prints one Markdown table: M instructions per second of audio for each stage (inclusive cost of its
process call, so shared helpers such as the FFT count where they are called), one column per
profile. SECONDS is the number of measured seconds in each profile.
"""
import re
import subprocess
import sys

# Stage -> (function, only when called from this caller or None)
STAGES = [
    ("plosive reducer", "PlosiveReducer::process(", None),
    ("rumble filter", "RumbleFilter::process(", None),
    ("expander detector", "ExpanderDetector::process(", None),
    ("strength governor", "StrengthGovernor::process(", None),
    ("background attenuator", "BackgroundAttenuator::process(", None),
    ("de-esser", "DeEsser::process(", None),
    ("background gate", "BackgroundGate::apply(", None),
    ("background gate", "BackgroundGate::permission(", "RestorationEngine::processSlice("),
]
WHOLE = "EngineFrame::process32("


def edges(path):
    """(caller, callee) -> cost, and function -> inclusive cost."""
    out = subprocess.run(["callgrind_annotate", "--tree=caller", "--inclusive=yes", "--threshold=100", path],
                         capture_output=True, text=True, check=True).stdout
    pairs = {}
    inclusive = {}
    pending = []
    line_re = re.compile(r"^\s*([\d,]+)\s+\([^)]*\)\s+([<*])\s+(.*)$")
    for line in out.splitlines():
        m = line_re.match(line)
        if not m:
            if not line.strip():
                pending = []
            continue
        cost = int(m.group(1).replace(",", ""))
        kind, name = m.group(2), m.group(3)
        if kind == "<":
            pending.append((name, cost))
        else:
            inclusive[name] = inclusive.get(name, 0) + cost
            for caller, c in pending:
                pairs[(caller, name)] = pairs.get((caller, name), 0) + c
            pending = []
    return pairs, inclusive


def stage_costs(path):
    pairs, inclusive = edges(path)
    costs = {}
    for stage, fn, caller in STAGES:
        if caller is None:
            # A function shows once per source file its inlined code comes from; the entry of its
            # own file is the largest and includes the others.
            c = max((v for k, v in inclusive.items() if fn in k), default=0)
        else:
            c = max((v for (a, b), v in pairs.items() if fn in b and caller in a), default=0)
        costs[stage] = costs.get(stage, 0) + c
    whole = max((v for k, v in inclusive.items() if WHOLE in k), default=0)
    # Since the engine has its own gate step, that step holds the gate's whole cost.
    gate_step = max((v for k, v in inclusive.items() if "RestorationEngine::gate(" in k), default=0)
    if gate_step:
        costs["background gate"] = gate_step
    costs["frame, engine and driver (rest)"] = whole - sum(costs.values())
    costs["whole engine frame"] = whole
    return costs


def main():
    seconds = float(sys.argv[1])
    columns = [arg.split("=", 1) for arg in sys.argv[2:]]
    table = [(name, stage_costs(path)) for name, path in columns]
    rows = list(table[0][1].keys())
    print("| M instructions per second of audio | " + " | ".join(n for n, _ in table) + " |")
    print("|---|" + "---|" * len(table))
    for r in rows:
        print(f"| {r} | " + " | ".join(f"{c[r] / seconds / 1e6:.1f}" for _, c in table) + " |")


if __name__ == "__main__":
    main()
