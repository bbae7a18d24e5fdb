#!/usr/bin/env python3
"""Where the bytes of Diff.dll go: reads the link map the win32 build leaves
beside the DLL (Diff.map) and prints, for each part of what the DLL carries,
the bytes it has in each section of the image, and the sections' totals.

    scripts/dll_bytes.py [build/win32/Diff.map]

Only the sections loaded with the image count (the debug sections are
stripped into Diff.dll.debug); .bss takes no room in the file and is shown
apart. A section's total is its size in the image, so the bytes the linker
makes itself (lists, terminators) and the padding between the inputs are
the rest of each column. The file is larger than the sum by its headers and
the alignment of each section in the file (512 bytes). Last, the bytes of
the code that are no-op padding before aligned loops and functions."""
import re
import sys

LOADED = [".text", ".rdata", ".data", ".eh_frame", ".edata", ".idata", ".CRT", ".tls",
          ".reloc"]
COLUMNS = [(".text", "code"), (".rdata", "read-only data"), (".eh_frame", "unwind tables"),
           (None, "other sections")]
PARTS = ["vector primitives: SSE2 entry", "vector primitives: AVX2 entry",
         "vector primitives: dispatch and zero fill", "the effect and its interface",
         "MinGW's C start-up code", "libgcc: CPU detection", "libgcc: stack probe",
         "imports (thunks and tables)", "exports", "relocations", "linker and padding"]


def part_of(section, source):
    """The part of the DLL that an input section of the map belongs to."""
    member = re.search(r"\(([^)]*)\)$", source)
    member = member.group(1) if member else ""
    if source == "dll stuff":
        return "exports" if section == ".edata" else "relocations"
    if "objects.a(" in source:
        if member.startswith("vec_sse2"):
            return "vector primitives: SSE2 entry"
        if member.startswith("vec_avx2"):
            return "vector primitives: AVX2 entry"
        if member.startswith("vec"):
            return "vector primitives: dispatch and zero fill"
        return "the effect and its interface"
    if "libgcc.a(" in source:
        return "libgcc: CPU detection" if "cpuinfo" in member else "libgcc: stack probe"
    if section == ".idata" or "libkernel32.a(" in source or "_defs" in member \
            or member.endswith("_defh.o") or member.endswith("_deft.o"):
        return "imports (thunks and tables)"
    return "MinGW's C start-up code"


def read_map(path):
    """(bytes by part and output section, size of each output section)."""
    entry = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (.+)$")
    tail = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (.+)$")
    head = re.compile(r"^(\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")
    counts, totals = {}, {}
    output, pending = None, None
    with open(path) as f:
        lines = f.read().split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("Linker script and memory map"))
    for line in lines[start:]:
        m = head.match(line)
        if m:
            output = m.group(1) if m.group(1) in LOADED else None
            pending = None
            continue
        if line.startswith(".") or line.startswith("/DISCARD/"):
            output, pending = None, None
            continue
        if output is None:
            continue
        if line.startswith(" *fill*"):
            pending = None
            continue
        m = entry.match(line)
        if m:
            name, size, source = m.group(1), int(m.group(3), 16), m.group(4)
        elif pending and tail.match(line):
            t = tail.match(line)
            name, size, source = pending, int(t.group(2), 16), t.group(3)
        else:
            # A long input section's name stands alone; its address follows.
            alone = re.match(r"^ (\.\S+)$", line)
            pending = alone.group(1) if alone else None
            continue
        pending = None
        if size == 0 or source.startswith("LONG"):
            continue
        key = (part_of(output, source), output)
        counts[key] = counts.get(key, 0) + size
    return counts


def section_sizes(path):
    """The size of each loaded section in the image, from the DLL's headers."""
    import subprocess
    out = subprocess.run(["i686-w64-mingw32-objdump", "-h", path], capture_output=True,
                         text=True, check=True).stdout
    sizes = {}
    for m in re.finditer(r"^\s*\d+ (\S+)\s+([0-9a-f]+)\s", out, re.M):
        sizes[m.group(1)] = int(m.group(2), 16)
    return sizes


def padding_bytes(path):
    """Bytes of the code that are no-op instructions the assembler put before
    aligned loops and functions (nop, and lea and xchg that change nothing)."""
    import subprocess
    out = subprocess.run(["i686-w64-mingw32-objdump", "-d", "-j", ".text", path],
                         capture_output=True, text=True, check=True).stdout
    filler = re.compile(r"^(nop\w*|xchg +%ax,%ax|lea +(0x0)?\(%e(si|di)(,%eiz,1)?\),%e(si|di))(\s|$)")
    total = 0
    for line in out.split("\n"):
        fields = line.split("\t")
        if len(fields) >= 3 and filler.match(fields[2].strip()):
            total += len(fields[1].split())
    return total


def main():
    map_path = sys.argv[1] if len(sys.argv) > 1 else "build/win32/Diff.map"
    dll_path = re.sub(r"\.map$", ".dll", map_path)
    counts = read_map(map_path)
    sizes = section_sizes(dll_path)
    for section in LOADED:
        have = sum(v for (p, s), v in counts.items() if s == section)
        rest = sizes.get(section, 0) - have
        if rest:
            counts[("linker and padding", section)] = counts.get(("linker and padding", section),
                                                                 0) + rest

    def column(part, col):
        if col is None:
            named = [c for c, _ in COLUMNS if c]
            return sum(v for (p, s), v in counts.items() if p == part and s not in named)
        return counts.get((part, col), 0)

    print("| part | " + " | ".join(label for _, label in COLUMNS) + " | all |")
    print("|---|" + "---:|" * (len(COLUMNS) + 1))
    for part in PARTS:
        cells = [column(part, c) for c, _ in COLUMNS]
        if sum(cells):
            print(f"| {part} | " + " | ".join(f"{v:,}" for v in cells) + f" | {sum(cells):,} |")
    cells = [sum(column(p, c) for p in PARTS) for c, _ in COLUMNS]
    print("| all | " + " | ".join(f"{v:,}" for v in cells) + f" | {sum(cells):,} |")
    import os
    print()
    print(f"{dll_path}: {os.path.getsize(dll_path):,} bytes; sections in the image "
          f"{sum(sizes.get(s, 0) for s in LOADED):,} bytes (.bss {sizes.get('.bss', 0):,} "
          f"more when loaded)")
    print(f"no-op padding in the code: {padding_bytes(dll_path):,} bytes")


if __name__ == "__main__":
    main()
