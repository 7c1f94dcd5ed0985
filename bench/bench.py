#!/usr/bin/env python3
"""Runs the benchmarks of the three programs under Wine and prints a table
for each, then a summary in markdown. Started by scripts/bench, which builds
the programs and the tools in bench/ and starts Wine first.

  bench.py --build DIR [--runs N] [--watchdog-runs N] [--sleepers N]
           [--lookups N] [--only launcher,watchdog,poll,size] [--keep]

Each timing is a median over repeated runs; programs compared with each
other are measured side by side in one run, taking turns.
"""

import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from collections import Counter, defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = ("launcher", "durnel", "updater")
# The Wine loader of the build that runs here (the 32-bit one unless told).
WINE_LOADER = os.environ.get("TAVRINO_WINE", "wine")
CROSS = "i686-w64-mingw32-"
VERSIONS = ("1.0.0", "1.1.0", "2.0.0")
NEWEST = "2.0.0"

TARGET_LAUNCHER = {"three": 1.10, "many": 1.30}
TARGET_REACTION_MS = 10.0


# --- helpers ---------------------------------------------------------------

def winpath(path):
    """The Windows path of a host path under Wine (the Z: drive is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env():
    """Our environment without the fake application's settings, which would
    steer the applications the benchmarks start."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TAVRINO_")}
    env.setdefault("WINEDEBUG", "-all")
    # Wine names host files in the locale's character set.
    env["LC_ALL"] = "C.UTF-8"
    return env


def wine(tool, *args, timeout=600):
    proc = subprocess.run([WINE_LOADER, tool, *args], capture_output=True, text=True, errors="replace",
                          env=wine_env(), timeout=timeout)
    if proc.returncode != 0:
        sys.stderr.write(proc.stdout + proc.stderr)
        raise SystemExit(f"{os.path.basename(tool)} failed with status {proc.returncode}")
    return proc.stdout


def run(argv, cwd=None):
    proc = subprocess.run(argv, capture_output=True, text=True, errors="replace", cwd=cwd)
    if proc.returncode != 0:
        sys.stderr.write(proc.stdout + proc.stderr)
        raise SystemExit(f"{' '.join(argv[:3])} ... failed with status {proc.returncode}")
    return proc.stdout


def samples(output, kind="sample"):
    """{label: [values]} from "<kind> <label> <value>" lines."""
    out = defaultdict(list)
    for line in output.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == kind:
            out[parts[1]].append(float(parts[2]))
    return out


def ms(us):
    return f"{us / 1000:.1f}"


def kib(n):
    return f"{n / 1024:.1f}"


def table(headers, rows, align=None):
    """A markdown table."""
    align = align or ["l"] + ["r"] * (len(headers) - 1)
    cells = [[str(c) for c in r] for r in rows]
    widths = [max(len(h), *(len(r[i]) for r in cells)) if cells else len(h) for i, h in enumerate(headers)]

    def line(values):
        return "| " + " | ".join(v.ljust(w) if a == "l" else v.rjust(w)
                                 for v, w, a in zip(values, widths, align)) + " |"

    rule = "|" + "|".join(("-" * (w + 1) + ":" if a == "r" else ":" + "-" * (w + 1))
                          for w, a in zip(widths, align)) + "|"
    return "\n".join([line(headers), rule] + [line(r) for r in cells])


def section(title):
    print(f"\n## {title}\n", flush=True)


def verdict(ok):
    return "yes" if ok else "**no**"


# --- 1. launcher overhead ---------------------------------------------------

def make_install(folder, tools, probe, extra_entries=0):
    os.makedirs(folder)
    for name, path in tools.items():
        shutil.copy(path, os.path.join(folder, name))
    for v in VERSIONS:
        os.makedirs(os.path.join(folder, v))
        shutil.copy(probe, os.path.join(folder, v, "Tavrino.exe"))
    # Mostly plain files and folders, some names close to versions that the
    # launcher must still turn down.
    for i in range(extra_entries):
        kind = i % 10
        if kind < 5:
            open(os.path.join(folder, f"data-{i:04d}.bin"), "w").close()
        elif kind < 8:
            os.makedirs(os.path.join(folder, f"cache-{i:04d}"))
        elif kind == 8:
            os.makedirs(os.path.join(folder, f"1.{i}"))  # two parts only
        else:
            open(os.path.join(folder, f"3.{i}.0"), "w").close()  # a file, not a folder
    return folder


def bench_launcher(args, build, work):
    bench = os.path.join(build, "bench")
    tools = {
        "launcher.exe": os.path.join(build, "launcher.exe"),
        "floor.exe": os.path.join(bench, "bench_floor.exe"),
        "floor_advapi32.exe": os.path.join(bench, "bench_floor_advapi32.exe"),
        "floor_shell32.exe": os.path.join(bench, "bench_floor_shell32.exe"),
    }
    probe = os.path.join(bench, "bench_probe.exe")
    base_entries = len(tools) + len(VERSIONS)
    scenarios = {
        "three": make_install(os.path.join(work, "three"), tools, probe),
        "many": make_install(os.path.join(work, "many"), tools, probe, 2000 - base_entries),
    }
    rows_of = (
        ("direct", "application alone (one start, reference)"),
        ("floor", "floor: one start the launcher's way"),
        ("floor_advapi32", "floor + advapi32 import"),
        ("floor_shell32", "floor + shell32 import (CommandLineToArgvW)"),
        ("launcher", "launcher.exe"),
    )
    results = {}
    for name, folder in scenarios.items():
        target = winpath(os.path.join(folder, NEWEST, "Tavrino.exe"))
        argv = [str(args.runs), "3"]
        for label, _ in rows_of:
            program = target if label == "direct" else winpath(os.path.join(folder, label + ".exe"))
            argv += [label, program, "-" if label in ("direct", "launcher") else target]
        results[name] = samples(wine(os.path.join(bench, "launch_bench.exe"), *argv))

    section(f"1. Launcher overhead: CreateProcessW to the application's first instruction "
            f"(median of {args.runs} runs each, after 3 warm-up runs; programs take turns)")
    rows = []
    summary = {}
    for name, label_scenario in (("three", "3 version folders"), ("many", "2,000 entries")):
        res = results[name]
        floor = statistics.median(res["floor"])
        for label, text in rows_of:
            values = res[label]
            med = statistics.median(values)
            rows.append([label_scenario, text, ms(med), ms(min(values)), ms(max(values)), f"{med / floor:.2f}"])
        launcher = statistics.median(res["launcher"])
        summary[name] = (launcher, floor, launcher / floor, statistics.median(res["floor_shell32"]),
                         min(res["launcher"]) / min(res["floor"]))
    print(table(["install folder", "program", "median ms", "min ms", "max ms", "ratio to floor"], rows,
                ["l", "l", "r", "r", "r", "r"]))
    print()
    for name, label_scenario in (("three", "3 version folders"), ("many", "2,000 entries")):
        launcher, floor, ratio, shell32, best = summary[name]
        target = TARGET_LAUNCHER[name]
        met = ratio <= target
        print(f"- {label_scenario}: launcher/floor = {ratio:.2f} (minima: {best:.2f}), target at most "
              f"{target:.2f}: {'met' if met else 'MISSED'}. Launcher against the floor with shell32 "
              f"imported: {launcher / shell32:.2f}.")
    print("- The floors with one more import show what loading that DLL and the DLLs it needs costs. "
          "Wine looks for every DLL in the program's own folder first, so each one costs more in the "
          "2,000-entry folder.")
    return summary


# --- 2. watchdog reaction ---------------------------------------------------

def bench_watchdog(args, build, work):
    folder = os.path.join(work, "watchdog")
    app = os.path.join(folder, "app")
    os.makedirs(os.path.join(app, "1.0.0"))
    shutil.copy(os.path.join(build, "durnel.exe"), os.path.join(folder, "durnel.exe"))
    shutil.copy(os.path.join(build, "launcher.exe"), os.path.join(app, "launcher.exe"))
    fakeapp = os.path.join(build, "tests", "win32", "Tavrino.exe")
    shutil.copy(fakeapp, os.path.join(app, "1.0.0", "Tavrino.exe"))
    out = wine(os.path.join(build, "bench", "watchdog_bench.exe"), str(args.watchdog_runs),
               winpath(os.path.join(folder, "durnel.exe")), winpath(os.path.join(app, "launcher.exe")),
               winpath(os.path.join(app, "1.0.0", "Tavrino.exe")), winpath(os.path.join(folder, "stop")))
    values = samples(out)["reaction"]
    med = statistics.median(values)
    section(f"2. Watchdog reaction: renderer's end to the browser's end, system exit times "
            f"(median of {len(values)} runs)")
    print(table(["measure", "median ms", "min ms", "max ms", "target"],
                [["renderer ends (status 3) -> durnel has ended the browser", ms(med), ms(min(values)),
                  ms(max(values)), f"< {TARGET_REACTION_MS:.0f} ms"]]))
    print(f"\n- target {'met' if med < TARGET_REACTION_MS * 1000 else 'MISSED'}.")
    return med


# --- 3. restarter poll ------------------------------------------------------

def bench_poll(args, build, work):
    out = wine(os.path.join(build, "bench", "poll_bench.exe"), str(args.sleepers),
               winpath(os.path.join(build, "bench", "bench_probe.exe")), str(args.lookups))
    processes = int(re.search(r"^processes=(\d+)", out, re.M).group(1))
    baseline = int(re.search(r"^baseline_processes=(\d+)", out, re.M).group(1))
    lookups = samples(out, "lookup")
    memory = {}
    for m in re.finditer(r"^memory (\S+) private=(\d+) working_set=(\d+) handles=(\d+)", out, re.M):
        memory[m.group(1)] = tuple(int(x) for x in m.group(2, 3, 4))
    section(f"3. Restarter poll: one findProcess (tool-help snapshot walk), the restarter's lookup; "
            f"{args.sleepers} sleeping processes started for it")
    rows = []
    for kind, count, text in (("found", processes, "id present (the newest process)"),
                              ("absent", processes, "id absent (whole list walked)"),
                              ("baseline_found", baseline, "id present (own process)"),
                              ("baseline_absent", baseline, "id absent (whole list walked)")):
        v = lookups[kind]
        rows.append([count, text, len(v), ms(statistics.median(v)), ms(min(v)), ms(sorted(v)[int(len(v) * 0.9)])])
    print(table(["processes", "lookup", "runs", "median ms", "min ms", "p90 ms"], rows,
                ["r", "l", "r", "r", "r", "r"]))
    print()
    a, b = memory["10"], memory["end"]
    print("Memory of the lookup loop's process (private: committed private pages; handles: open handles, "
          f"{args.sleepers} of them held on the sleepers):\n")
    print(table(["after lookups", "private KiB", "working set KiB", "handles"],
                [["10", kib(a[0]), kib(a[1]), a[2]],
                 [f"{args.lookups:,}", kib(b[0]), kib(b[1]), b[2]],
                 ["difference", kib(b[0] - a[0]), kib(b[1] - a[1]), b[2] - a[2]]]))
    return statistics.median(lookups["absent"]), statistics.median(lookups["found"]), processes, a, b


# --- 4. size ----------------------------------------------------------------

SEC_LINE = re.compile(r"^ (\S+)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$")
SEC_NAME = re.compile(r"^ ([^\s*]\S*)$")
SEC_REST = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$")
SYM_LINE = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+(\S.*)$")
OUT_LINE = re.compile(r"^(\.\S+)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)")


def parse_map(path):
    """Input sections of a GNU ld map: (output, address, size, origin, symbols)."""
    with open(path, errors="replace") as f:
        lines = f.read().split("\n")
    start = lines.index("Linker script and memory map")
    items, out, pending = [], None, None
    for line in lines[start:]:
        m = OUT_LINE.match(line)
        if m:
            out = m.group(1)
            continue
        if pending:
            m, pending = SEC_REST.match(line), None
            if m:
                items.append([out, int(m.group(1), 16), int(m.group(2), 16), m.group(3), []])
                continue
        m = SEC_LINE.match(line)
        if m:
            items.append([out, int(m.group(2), 16), int(m.group(3), 16), m.group(4), []])
            continue
        m = SEC_NAME.match(line)
        if m:
            pending = m.group(1)
            continue
        m = SYM_LINE.match(line)
        if m and items and " = " not in line and "PROVIDE" not in line:
            items[-1][4].append((int(m.group(1), 16), m.group(2)))
    # .bss takes no room in the file.
    return [i for i in items if i[2] > 0 and i[0] != ".bss"]


def origin_group(origin):
    name = origin.split("/")[-1]
    if name.endswith(".res"):
        return "resources (manifest, version, icon)"
    if "CMakeFiles" in origin or name.startswith("libplatform_"):
        return "our code (programs and platform layer)"
    if name.startswith("libstdc++"):
        return "C++ library (libstdc++)"
    if name.startswith("libgcc"):
        return "compiler runtime and unwinder (libgcc, libgcc_eh)"
    if name.startswith(("crt", "libmingwex", "libmingw32", "libmoldname")) or "lib32_libmsvcrt" in name:
        return "C runtime start-up and stdio (mingw-w64)"
    if origin == "dll stuff":
        return "relocations"
    return "import tables and stubs"


def map_breakdown(path):
    groups, members, symbols = Counter(), Counter(), []
    for out, addr, size, origin, syms in parse_map(path):
        groups[origin_group(origin)] += size
        members["(base relocations)" if origin == "dll stuff" else origin.split("/")[-1]] += size
        if out in (".text", ".rdata", ".data") and syms:
            # A symbol runs to the next one or to the end of its input section.
            syms = sorted(syms)
            for i, (a, name) in enumerate(syms):
                end = syms[i + 1][0] if i + 1 < len(syms) else addr + size
                if end > a:
                    symbols.append((end - a, name, out, origin.split("/")[-1]))
    symbols.sort(reverse=True)
    return groups, members, symbols


def section_sizes(exe):
    out = run([CROSS + "objdump", "-h", exe])
    sizes = {}
    for m in re.finditer(r"^\s+\d+\s+(\S+)\s+([0-9a-f]+)\s", out, re.M):
        sizes[m.group(1)] = int(m.group(2), 16)
    return sizes


def resource_sizes(exe):
    out = run(["wrestool", "-l", exe])
    kinds = Counter()
    for m in re.finditer(r"--type=(\d+) .*?\[(?:type=(\S+) )?.*?size=(\d+)\]", out):
        kinds[m.group(2) or {"24": "manifest"}.get(m.group(1), "type " + m.group(1))] += int(m.group(3))
    return kinds


def icon_images(path):
    """(pixels, bytes, "PNG" or "DIB") of each image in an icon file."""
    with open(path, "rb") as f:
        data = f.read()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    out = []
    for i in range(count):
        w, _, _, _, _, _, size, off = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        out.append((w or 256, size, "PNG" if data[off:off + 4] == b"\x89PNG" else "DIB"))
    return out


def icon_as_png(data):
    """The icon with each DIB image stored as a PNG (32-bit RGBA; the alpha
    channel carries the transparency the AND mask would)."""

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    _, _, count = struct.unpack_from("<HHH", data, 0)
    entries = []
    for i in range(count):
        w, h, colours, res, planes, bits, size, off = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[off:off + size]
        if not image.startswith(b"\x89PNG"):
            header, width, _, _, bpp = struct.unpack_from("<IiiHH", image, 0)
            if bpp != 32:
                raise SystemExit(f"icon image of {bpp} bits per pixel: only 32 is converted")
            raw = bytearray()
            for y in range(width):  # DIB rows run bottom-up
                row = image[header + (width - 1 - y) * width * 4:header + (width - y) * width * 4]
                raw.append(0)
                for px in range(width):
                    b, g, r, a = row[4 * px:4 * px + 4]
                    raw += bytes((r, g, b, a))
            image = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, width, 8, 6, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))
        entries.append((w, h, colours, res, planes, bits, image))
    head = struct.pack("<HHH", 0, 1, len(entries))
    body = b""
    first = 6 + 16 * len(entries)
    for w, h, colours, res, planes, bits, image in entries:
        head += struct.pack("<BBBBHHII", w, h, colours, res, planes, bits, len(image), first + len(body))
        body += image
    return head + body


# Each option is measured on a copy of the source tree, built in a folder of
# its own: (key, description, extra compile flags, LTO, PNG icon). The build
# already leaves out the exception, type-information and thread-safe-static
# runtime; these are what is left to weigh.
OPTIONS = (
    ("asbuilt", "as built (check: equals the real build)", "", False, False),
    ("lto", "+ link-time optimisation", "", True, False),
    ("png", "+ icon images 16-128 px stored as PNG", "", False, True),
    ("all", "both", "", True, True),
)


def copy_tree(dest):
    def ignore(folder, names):
        if os.path.abspath(folder) == ROOT:
            return [n for n in names if n in ("build", "dist", ".git")]
        return [n for n in names if n == "__pycache__"]

    shutil.copytree(ROOT, dest, ignore=ignore)


def build_option(work, key, flags, lto, png, map_dir=None):
    src = os.path.join(work, "src-png" if png else "src")
    if not os.path.isdir(src):
        copy_tree(src)
        if png:
            ico = os.path.join(src, "lib", "resources", "tavrino.ico")
            with open(ico, "rb") as f:
                data = icon_as_png(f.read())
            with open(ico, "wb") as f:
                f.write(data)
    out = os.path.join(work, "build-" + key)
    link = []
    if map_dir:
        os.makedirs(map_dir, exist_ok=True)
        link.append(f"-Wl,-Map={map_dir}/")
    run(["cmake", "-Wno-dev", "-S", src, "-B", out, "-G", "Ninja",
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(src, "cmake", "i686-w64-mingw32.cmake"),
         "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DCMAKE_CXX_FLAGS=" + flags,
         "-DCMAKE_EXE_LINKER_FLAGS=" + " ".join(link),
         "-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=" + ("ON" if lto else "OFF")])
    run(["cmake", "--build", out, "--target", *PROGRAMS, "size_floor_res"])
    return {p: os.path.getsize(os.path.join(out, p + ".exe")) for p in PROGRAMS} | {
        "floor_res": os.path.getsize(os.path.join(out, "bench", "size_floor_res.exe")),
        "dir": out}


def smoke_test_launcher(build, variant_dir, work):
    """The launcher of a variant still starts the application."""
    folder = os.path.join(work, "smoke")
    tools = {"launcher.exe": os.path.join(variant_dir, "launcher.exe")}
    make_install(folder, tools, os.path.join(build, "bench", "bench_probe.exe"))
    out = wine(os.path.join(build, "bench", "launch_bench.exe"), "1", "0", "launcher",
               winpath(os.path.join(folder, "launcher.exe")), "-")
    return bool(samples(out)["launcher"])


def bench_size(args, build, run_build, work):
    exes = {p: os.path.join(build, p + ".exe") for p in PROGRAMS}
    sizes = {p: os.path.getsize(e) for p, e in exes.items()}
    floor = os.path.getsize(os.path.join(build, "bench", "size_floor.exe"))
    floor_res = os.path.getsize(os.path.join(build, "bench", "size_floor_res.exe"))

    section("4. Size: each executable against an empty C++ program built with the same flags "
            "(static, -s, -mwindows, -Os, gc-sections), with and without the programs' resources")
    rows = [[p + ".exe", f"{sizes[p]:,}", f"{sizes[p] / floor:.2f}", f"{sizes[p] / floor_res:.2f}"]
            for p in PROGRAMS]
    rows.append(["floor: int main() { return 0; }", f"{floor:,}", "1.00", ""])
    rows.append(["floor + the programs' resources", f"{floor_res:,}", f"{floor_res / floor:.2f}", "1.00"])
    print(table(["executable", "bytes", "ratio to floor", "ratio to floor + resources"], rows))

    print("\nSections (bytes of content, before file alignment):\n")
    secs = {p: section_sizes(exes[p]) for p in PROGRAMS}
    secs["floor"] = section_sizes(os.path.join(build, "bench", "size_floor.exe"))
    names = [n for n in (".text", ".rdata", ".eh_fram", ".data", ".idata", ".rsrc", ".reloc", ".bss")
             if any(n in s for s in secs.values())]
    print(table(["section"] + [p for p in (*PROGRAMS, "floor")],
                [[n.replace(".eh_fram", ".eh_frame") + (" (not in file)" if n == ".bss" else "")]
                 + [f"{secs[p].get(n, 0):,}" for p in (*PROGRAMS, "floor")] for n in names]))

    res = resource_sizes(exes["launcher"])
    print("\nResources of launcher.exe (the other two carry the same icon): " + ", ".join(
        f"{k} {v:,} bytes" for k, v in sorted(res.items(), key=lambda kv: -kv[1])) + ".")
    print("Icon images: " + ", ".join(f"{px} px {size:,} bytes ({kind})" for px, size, kind in icon_images(
        os.path.join(ROOT, "lib", "resources", "tavrino.ico"))) + ".")

    # Where the bytes come from: the linker's map of a copy built as the
    # real one is, which also checks that the copy gives the same sizes.
    opt_work = os.path.join(work, "size")
    os.makedirs(opt_work)
    maps = os.path.join(opt_work, "maps")
    built = {}
    for key, text, flags, lto, png in OPTIONS:
        print(f"  building option: {text}", file=sys.stderr, flush=True)
        built[key] = build_option(opt_work, key, flags, lto, png, maps if key == "asbuilt" else None)

    groups = {p: map_breakdown(os.path.join(maps, p + ".exe.map")) for p in PROGRAMS}
    base_sizes = built["asbuilt"]
    print("\nWhere the bytes of the file come from (input sections in the link map):\n")
    for p in PROGRAMS:
        groups[p][0]["file headers and alignment"] = base_sizes[p] - sum(groups[p][0].values())
    names = sorted({g for p in PROGRAMS for g in groups[p][0]}, key=lambda g: -groups["launcher"][0][g])
    print(table(["origin"] + list(PROGRAMS), [[g] + [f"{groups[p][0][g]:,}" for p in PROGRAMS] for g in names]))
    print("\nBiggest objects linked into launcher.exe:\n")
    print(table(["object (archive member)", "bytes"],
                [[m, f"{n:,}"] for m, n in groups["launcher"][1].most_common(14)]))
    print("\nBiggest symbols of launcher.exe (code and data; a symbol runs to the next one):\n")
    print(table(["symbol", "section", "object", "bytes"],
                [[(name if len(name) <= 70 else name[:67] + "..."), out, origin, f"{size:,}"]
                 for size, name, out, origin in groups["launcher"][2][:12]], ["l", "l", "l", "r"]))

    base = built["asbuilt"]
    same = all(base[p] == sizes[p] for p in PROGRAMS)
    print("\nOptions to shrink, each measured on a copy of the tree built with it "
          "(bytes):\n")
    rows = []
    for key, text, *_ in OPTIONS:
        b = built[key]
        rows.append([text] + [f"{b[p]:,}" for p in PROGRAMS]
                    + [f"{b['launcher'] - base['launcher']:+,}", f"{b['launcher'] / floor:.2f}",
                       f"{b['launcher'] / b['floor_res']:.2f}"])
    print(table(["option"] + [p for p in PROGRAMS] + ["launcher change", "launcher / floor",
                                                      "launcher / (floor + same resources)"], rows))
    print("\n- The PNG icon changes a checked property: tests/resources wants DIB images below 256 px.")
    if not same:
        print("\n- NOTE: the as-built copy differs from the real build: "
              + ", ".join(f"{p} {base[p]:,} vs {sizes[p]:,}" for p in PROGRAMS))
    if run_build == build:
        smoke = smoke_test_launcher(build, built["all"]["dir"], work)
        print(f"- The launcher built with every option above still starts the application: "
              f"{'yes' if smoke else 'NO'} (one start; the test suites were not run on the copies).")
    else:
        print("- The launcher built with every option above was not started: this host runs no 32-bit code.")
    return sizes, floor, floor_res, {p: groups[p][0] for p in PROGRAMS}


# --- summary ----------------------------------------------------------------

# The origins of the link map gathered into the summary's size columns.
SIZE_COLUMNS = ("resources", "own", "runtime", "other")
SIZE_COLUMN_TITLES = ("resources (icon, manifest, version)", "own code (programs, platform layer)",
                      "runtime (C, C++, compiler)", "imports, relocations, headers, alignment")
SIZE_KINDS = {
    "resources (manifest, version, icon)": "resources",
    "our code (programs and platform layer)": "own",
    "C++ library (libstdc++)": "runtime",
    "compiler runtime and unwinder (libgcc, libgcc_eh)": "runtime",
    "C runtime start-up and stdio (mingw-w64)": "runtime",
}

def summary(args, results, elapsed):
    section("Summary (for the README's performance section)")
    rows = []
    if "launcher" in results:
        for name, text in (("three", "3 version folders"), ("many", "2,000 entries")):
            launcher, floor, ratio, *_ = results["launcher"][name]
            rows.append([f"Launcher start, {text}", f"{ms(launcher)} ms vs floor {ms(floor)} ms",
                         f"{ratio:.2f}x", f"at most {TARGET_LAUNCHER[name]:.2f}x",
                         verdict(ratio <= TARGET_LAUNCHER[name])])
    if "watchdog" in results:
        med = results["watchdog"]
        rows.append(["Watchdog: renderer end to browser end", f"{ms(med)} ms", "", f"< {TARGET_REACTION_MS:.0f} ms",
                     verdict(med < TARGET_REACTION_MS * 1000)])
    if "poll" in results:
        absent, found, processes, a, b = results["poll"]
        rows.append([f"Restarter: one process lookup, {processes} processes",
                     f"{ms(absent)} ms (id absent), {ms(found)} ms (id present)", "", "", ""])
        rows.append([f"Restarter: memory after {args.lookups:,} lookups vs 10",
                     f"private {b[0] - a[0]:+,} B, working set {b[1] - a[1]:+,} B, handles {b[2] - a[2]:+d}",
                     "", "no growth", verdict(b[0] - a[0] <= 0 and b[2] - a[2] <= 0)])
    if rows:
        print(table(["benchmark", "measured", "ratio", "target", "met"], rows, ["l", "l", "r", "l", "l"]))
    if "size" in results:
        sizes, floor, floor_res, groups = results["size"]
        print("\nSizes of the shipped executables and where their bytes come from (link map):\n")
        rows = []
        for p in PROGRAMS:
            kinds = Counter()
            for group, size in groups[p].items():
                kinds[SIZE_KINDS.get(group, "other")] += size
            rows.append([f"{p}.exe", f"{sizes[p]:,}"] + [f"{kinds[k]:,}" for k in SIZE_COLUMNS])
        print(table(["executable", "bytes", *SIZE_COLUMN_TITLES], rows))
        print(f"\nAn empty program (`int main() {{ return 0; }}`) with the same flags: {floor:,} B; "
              f"with the programs' resources: {floor_res:,} B.")
    print(f"\nProduced by `{args.command}` under {wine_version()} "
          f"(medians; launcher {args.runs} runs, watchdog {args.watchdog_runs} runs, "
          f"restarter {args.lookups:,} lookups) in {elapsed:.0f} s.")


def wine_version():
    try:
        return subprocess.run([WINE_LOADER, "--version"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return "Wine"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build folder whose programs run here")
    parser.add_argument("--size-build", help="the build folder of the shipped executables, whose sizes are "
                        "measured (default: --build)")
    parser.add_argument("--runs", type=int, default=50, help="launcher runs per program (default 50)")
    parser.add_argument("--watchdog-runs", type=int, default=15, help="watchdog runs (default 15)")
    parser.add_argument("--sleepers", type=int, default=100, help="processes started for the poll (default 100)")
    parser.add_argument("--lookups", type=int, default=1000, help="process lookups (default 1,000)")
    parser.add_argument("--only", default="launcher,watchdog,poll,size", help="benchmarks to run")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--command", default="scripts/bench", help="the command line shown in the summary")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    size_build = os.path.abspath(args.size_build or args.build)
    only = args.only.split(",")

    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="tavrino-bench-")
    results = {}
    try:
        print("# Benchmarks of launcher.exe, durnel.exe and updater.exe under Wine")
        kind = "x86-64" if os.environ.get("WINEARCH") == "win64" else "32-bit"
        print(f"\nTimings: the {kind} build ({build}) under {kind} Wine; sizes: {size_build}.")
        if "launcher" in only:
            results["launcher"] = bench_launcher(args, build, work)
        if "watchdog" in only:
            results["watchdog"] = bench_watchdog(args, build, work)
        if "poll" in only:
            results["poll"] = bench_poll(args, build, work)
        if "size" in only:
            results["size"] = bench_size(args, size_build, build, work)
        summary(args, results, time.monotonic() - started)
    finally:
        if args.keep:
            print(f"\n(work folder kept: {work})", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
