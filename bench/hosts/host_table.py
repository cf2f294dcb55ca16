"""The hosts' table and plot, from the ROW lines of one run of the host
benches (ROW<TAB>host<TAB>case<TAB>size<TAB>ns, on standard input).
    python3 bench/hosts/host_table.py PLOT.png < rows.txt
Prints, per host and size, the binding, its floor, the usual way and their
ratios, then the targets with each one met or missed; draws the time per byte
of each host's binding (and C's call) against the text's length.
"""

import math
import sys

HOSTS = ["c", "dotnet", "node", "python"]
SIZES = ["30B", "1KiB", "64KiB", "1MiB", "doc1KiB"]
# UTF-8 bytes of each cipher input ("é" × 512 is 1 KiB).
BYTES = {"30B": 30, "1KiB": 1024, "64KiB": 64 * 1024, "1MiB": 1024 * 1024}


def read_rows(lines):
    rows = {}
    for line in lines:
        fields = line.rstrip("\n").split("\t")
        if len(fields) == 5 and fields[0] == "ROW":
            _, host, case, size, ns = fields
            rows[(host, case, size)] = float(ns)
    return rows


def show_time(ns):
    if ns is None:
        return "—"
    if ns < 1e3:
        return f"{ns:.1f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns / 1e6:.2f} ms"


def ratio(a, b):
    return None if a is None or b is None else a / b


def show_ratio(value):
    return "—" if value is None else f"{value:.2f}"


def table(rows):
    print("| host | size | binding | floor | usual | binding ÷ floor | usual ÷ binding | binding ÷ C |")
    print("|---|---|---|---|---|---|---|---|")
    for host in HOSTS:
        for size in SIZES:
            binding = rows.get((host, "binding", size))
            if binding is None:
                continue
            floor = rows.get((host, "floor", size))
            usual = rows.get((host, "usual", size))
            c = rows.get(("c", "binding", size))
            print(f"| {host} | {size} | {show_time(binding)} | {show_time(floor)} | {show_time(usual)} | "
                  f"{show_ratio(ratio(binding, floor))} | {show_ratio(ratio(usual, binding))} | "
                  f"{show_ratio(ratio(binding, c))} |")


def targets(rows):
    """Each target: (host, what, measured, bound, met)."""
    found = []
    for host in HOSTS[1:]:
        if (host, "binding", "30B") not in rows:
            continue
        get = lambda case, size: rows.get((host, case, size))  # noqa: E731
        for size in ("30B", "1KiB"):
            value = ratio(get("binding", size), get("floor", size))
            if value is not None:
                found.append((host, f"binding ÷ floor, {size}", value, "≤ 1.50", value <= 1.5))
        c_1mib = rows.get(("c", "binding", "1MiB"))
        value = ratio(get("binding", "1MiB"), c_1mib)
        if value is not None:
            found.append((host, "binding ÷ C, 1MiB", value, "≤ 1.30", value <= 1.3))
        for size, bound in (("30B", 5.0), ("1KiB", 10.0)):
            value = ratio(get("usual", size), get("binding", size))
            if value is not None:
                found.append((host, f"usual ÷ binding, {size}", value, f"≥ {bound:.2f}", value >= bound))
        usual = get("usual", "1MiB")
        value = ratio(usual, get("binding", "1MiB"))
        if value is not None and c_1mib is not None:
            bound = usual / (1.3 * c_1mib)
            found.append((host, "usual ÷ binding, 1MiB", value, f"≥ {bound:.2f} (usual ÷ 1.3 C)",
                          value >= bound))
    return found


def print_targets(found):
    print("| host | target | measured | bound | |")
    print("|---|---|---|---|---|")
    for host, what, value, bound, met in found:
        print(f"| {host} | {what} | {value:.2f} | {bound} | {'met' if met else 'MISSED'} |")
    print()
    print(f"Targets met: {sum(1 for target in found if target[4])} of {len(found)}.")


def plot(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(7, 4.5))
    for host in HOSTS:
        points = [(BYTES[size], rows[(host, "binding", size)] / BYTES[size])
                  for size in BYTES if (host, "binding", size) in rows]
        if points:
            xs, ys = zip(*points)
            axes.plot(xs, ys, marker="o", label=host if host != "c" else "C call")
    axes.set_xscale("log", base=2)
    axes.set_yscale("log")
    axes.set_xlabel("text length (UTF-8 bytes)")
    axes.set_ylabel("time per byte (ns)")
    axes.set_title("EncryptStringRC4 from each host: time per byte")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main():
    rows = read_rows(sys.stdin)
    missing = [host for host in HOSTS if (host, "binding", "30B") not in rows]
    table(rows)
    print()
    print_targets(targets(rows))
    if missing:
        print(f"\nNo rows for: {', '.join(missing)}.")
    if len(sys.argv) > 1:
        plot(rows, sys.argv[1])
    if not math.isfinite(sum(rows.values())):
        sys.exit("a row has no finite time")


if __name__ == "__main__":
    main()
