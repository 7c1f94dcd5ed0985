#!/usr/bin/env python3
"""Reads a built executable back and checks its headers and resources.

Checks the PE header (32-bit x86, windowed subsystem), the imported DLLs
(system DLLs only), the application manifest, the version resource and the
file icon. Resources are extracted with wrestool and parsed here from their
raw bytes; imports and the file format come from objdump.

Usage: check_executable.py --name launcher --exe path/launcher.exe
           [--manifest src.manifest] [--icon src.ico]
           [--objdump TOOL] [--wrestool TOOL]
Exit status 0 when every check passes, 1 otherwise.
"""

import argparse
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

# Version strings per program; the watchdog's differ from its fixed version.
STRING_VERSION = {"launcher": "1.0.0.1", "durnel": "1.0.0.0", "updater": "1.0.0.1"}
FIXED_VERSION = (1, 0, 0, 1)
STRING_KEYS = (
    "CompanyName", "FileDescription", "FileVersion", "InternalName",
    "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion",
)
ICON_SIZES = (16, 32, 48, 64, 128, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# DLLs that ship with Windows; anything else (a toolchain runtime such as
# libgcc_s, libstdc++ or libwinpthread) would have to be shipped alongside.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll",
    "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll",
    "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "secur32.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "userenv.dll", "version.dll", "winmm.dll",
    "ws2_32.dll", "wtsapi32.dll",
}

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
IMAGE_FILE_MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
SUBSYSTEM_WINDOWS_GUI = 2
VS_FFI_SIGNATURE = 0xFEEF04BD
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 1

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


class CheckError(Exception):
    pass


def run_tool(argv):
    try:
        proc = subprocess.run(argv, capture_output=True, check=False)
    except FileNotFoundError:
        raise CheckError(f"tool not found: {argv[0]}")
    if proc.returncode != 0:
        raise CheckError(f"{' '.join(argv)} failed ({proc.returncode}): "
                         f"{proc.stderr.decode(errors='replace').strip()}")
    return proc.stdout


# --- Version resource -------------------------------------------------------

def align4(n):
    return (n + 3) & ~3


def parse_version_node(data, offset):
    """Parses one VS_VERSIONINFO-style node; returns (node, end offset)."""
    if offset + 6 > len(data):
        raise CheckError(f"version node header beyond the data at {offset}")
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise CheckError(f"version node at {offset} has bad length {length}")
    pos = offset + 6
    key_end = pos
    while True:
        if key_end + 2 > end:
            raise CheckError(f"unterminated key in version node at {offset}")
        if data[key_end:key_end + 2] == b"\0\0":
            break
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = align4(key_end + 2)
    if kind == 1:  # text, length in characters
        raw = data[pos:min(pos + value_length * 2, end)]
        value = raw.decode("utf-16-le").split("\0", 1)[0]
        pos += value_length * 2
    elif kind == 0:
        value = data[pos:pos + value_length]
        if len(value) != value_length:
            raise CheckError(f"value of version node {key!r} runs past its end")
        pos += value_length
    else:
        raise CheckError(f"version node {key!r} has unknown type {kind}")
    children = []
    pos = align4(pos)
    while pos < end:
        child, pos = parse_version_node(data, pos)
        children.append(child)
        pos = align4(pos)
    if pos > align4(end):
        raise CheckError(f"children of version node {key!r} overrun it")
    return {"key": key, "type": kind, "value": value, "children": children}, end


def parse_version_resource(data):
    root, _ = parse_version_node(data, 0)
    if root["key"] != "VS_VERSION_INFO":
        raise CheckError(f"root key is {root['key']!r}, not VS_VERSION_INFO")
    fixed = root["value"]
    if len(fixed) != 52:
        raise CheckError(f"fixed file info is {len(fixed)} bytes, not 52")
    f = struct.unpack("<13I", fixed)
    info = {
        "signature": f[0],
        "file_version": (f[2] >> 16, f[2] & 0xFFFF, f[3] >> 16, f[3] & 0xFFFF),
        "product_version": (f[4] >> 16, f[4] & 0xFFFF, f[5] >> 16, f[5] & 0xFFFF),
        "file_os": f[8],
        "file_type": f[9],
        "string_tables": {},
        "translations": None,
    }
    for block in root["children"]:
        if block["key"] == "StringFileInfo":
            for table in block["children"]:
                if table["key"] in info["string_tables"]:
                    raise CheckError(f"string table {table['key']} appears twice")
                info["string_tables"][table["key"]] = {
                    s["key"]: s["value"] for s in table["children"]}
        elif block["key"] == "VarFileInfo":
            for var in block["children"]:
                if var["key"] == "Translation":
                    raw = var["value"]
                    info["translations"] = [
                        struct.unpack_from("<HH", raw, i) for i in range(0, len(raw) - 3, 4)]
    return info


# --- The executable under test ---------------------------------------------

class Executable:
    def __init__(self, args):
        self.args = args
        self.name = args.name
        with open(args.exe, "rb") as f:
            self.bytes = f.read()
        self._objdump = None
        self._resources = None

    def objdump(self):
        if self._objdump is None:
            self._objdump = run_tool([self.args.objdump, "-p", self.args.exe]).decode(errors="replace")
        return self._objdump

    def resources(self):
        """(type, name, language) triples in directory order."""
        if self._resources is None:
            listing = run_tool([self.args.wrestool, "-l", self.args.exe]).decode(errors="replace")
            self._resources = []
            for line in listing.splitlines():
                m = re.match(r"--type=(\S+) --name=(\S+)(?: --language=(\S+))?", line)
                if m:
                    self._resources.append(tuple(
                        int(v) if v and v.isdigit() else v for v in m.groups()))
        return self._resources

    def names_of(self, rtype):
        return [n for t, n, _ in self.resources() if t == rtype]

    def extract(self, rtype, name):
        data = run_tool([self.args.wrestool, "-x", "--raw",
                         f"--type={rtype}", f"--name={name}", self.args.exe])
        if not data:
            raise CheckError(f"resource type {rtype} name {name} is empty or missing")
        return data

    def pe_header(self):
        b = self.bytes
        if b[:2] != b"MZ":
            raise CheckError("no MZ header")
        pe = struct.unpack_from("<I", b, 0x3C)[0]
        if b[pe:pe + 4] != b"PE\0\0":
            raise CheckError("no PE signature")
        machine = struct.unpack_from("<H", b, pe + 4)[0]
        opt = pe + 24
        magic = struct.unpack_from("<H", b, opt)[0]
        subsystem = struct.unpack_from("<H", b, opt + 68)[0]
        return machine, magic, subsystem


# --- Checks -----------------------------------------------------------------
# Each returns a list of problems; an empty list is a pass.

def check_pe32_i386(exe):
    machine, magic, _ = exe.pe_header()
    problems = []
    if machine != IMAGE_FILE_MACHINE_I386:
        problems.append(f"machine 0x{machine:04x}, want i386 0x014c")
    if magic != PE32_MAGIC:
        problems.append(f"optional header magic 0x{magic:04x}, want PE32 0x010b")
    try:
        if not re.search(r"file format pei-i386\b", exe.objdump()):
            problems.append("objdump does not report file format pei-i386")
    except CheckError as e:
        problems.append(str(e))
    return problems


def check_gui_subsystem(exe):
    _, _, subsystem = exe.pe_header()
    if subsystem != SUBSYSTEM_WINDOWS_GUI:
        return [f"subsystem {subsystem}, want Windows GUI ({SUBSYSTEM_WINDOWS_GUI})"]
    return []


def check_system_imports(exe):
    dlls = re.findall(r"DLL Name:\s*(\S+)", exe.objdump())
    if not dlls:
        return ["no imported DLLs found (objdump output not understood?)"]
    problems = [f"imports {d}, which does not ship with Windows"
                for d in dlls if d.lower() not in SYSTEM_DLLS]
    if "kernel32.dll" not in {d.lower() for d in dlls}:
        problems.append(f"KERNEL32.dll not imported (imports: {', '.join(dlls)})")
    return problems


def check_manifest(exe):
    names = exe.names_of(RT_MANIFEST)
    if names != [1]:
        return [f"manifest resources named {names}, want exactly one named 1"]
    data = exe.extract(RT_MANIFEST, 1)
    problems = []
    if exe.args.manifest:
        with open(exe.args.manifest, "rb") as f:
            if f.read() != data:
                problems.append(f"embedded manifest differs from {exe.args.manifest}")
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        return problems + [f"manifest is not well-formed XML: {e}"]
    if root.tag != ASM_V1 + "assembly":
        problems.append(f"root element {root.tag}, want asm.v1 assembly")
    identity = root.find(ASM_V1 + "assemblyIdentity")
    want = {"name": f"{exe.name}.exe", "version": "1.0.0.0",
            "processorArchitecture": "x86", "type": "win32"}
    if identity is None:
        problems.append("no assemblyIdentity")
    else:
        for attr, value in want.items():
            if identity.get(attr) != value:
                problems.append(f"assemblyIdentity {attr}={identity.get(attr)!r}, want {value!r}")
    description = root.find(ASM_V1 + "description")
    if description is None or not (description.text or "").strip():
        problems.append("no description")
    levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/"
                          f"{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
    if len(levels) != 1:
        problems.append(f"{len(levels)} requestedExecutionLevel elements, want 1")
    else:
        for attr, value in (("level", "asInvoker"), ("uiAccess", "false")):
            if levels[0].get(attr) != value:
                problems.append(f"requestedExecutionLevel {attr}={levels[0].get(attr)!r}, want {value!r}")
    return problems


def version_info(exe):
    names = exe.names_of(RT_VERSION)
    if names != [1]:
        raise CheckError(f"version resources named {names}, want exactly one named 1")
    return parse_version_resource(exe.extract(RT_VERSION, 1))


def check_fixed_version(exe):
    info = version_info(exe)
    problems = []
    if info["signature"] != VS_FFI_SIGNATURE:
        problems.append(f"fixed info signature 0x{info['signature']:08x}")
    for field in ("file_version", "product_version"):
        if info[field] != FIXED_VERSION:
            problems.append(f"{field} {info[field]}, want {FIXED_VERSION}")
    if info["file_os"] != VOS_NT_WINDOWS32:
        problems.append(f"file OS 0x{info['file_os']:x}, want VOS_NT_WINDOWS32")
    if info["file_type"] != VFT_APP:
        problems.append(f"file type {info['file_type']}, want VFT_APP")
    return problems


def check_string_table(exe):
    info = version_info(exe)
    tables = info["string_tables"]
    if len(tables) != 1:
        return [f"string tables {list(tables)}, want one, language-neutral 000004b0"]
    problems = []
    if list(tables) != ["000004b0"]:
        problems.append(f"string table {list(tables)[0]}, want language-neutral 000004b0")
    strings = next(iter(tables.values()))
    problems += [f"{key} missing or empty" for key in STRING_KEYS if not strings.get(key)]
    want = {
        "FileVersion": STRING_VERSION[exe.name],
        "ProductVersion": STRING_VERSION[exe.name],
        "OriginalFilename": f"{exe.name}.exe",
    }
    for key, value in want.items():
        if key in strings and strings[key] != value:
            problems.append(f"{key} {strings[key]!r}, want {value!r}")
    if info["translations"] != [(0x0000, 1200)]:
        problems.append(f"Translation {info['translations']}, want [(0, 1200)]")
    return problems


def icon_images(exe):
    """Size -> image bytes of the first icon group, the one shown for the file."""
    groups = exe.names_of(RT_GROUP_ICON)
    if not groups:
        raise CheckError("no icon group")
    data = exe.extract(RT_GROUP_ICON, groups[0])
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or len(data) != 6 + 14 * count:
        raise CheckError(f"malformed icon group header ({reserved}, {kind}, {count}, {len(data)} bytes)")
    images = {}
    for i in range(count):
        w, h, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        w, h = w or 256, h or 256
        if w != h or w in images:
            raise CheckError(f"unexpected icon group entry {w}x{h}")
        image = exe.extract(RT_ICON, ident)
        if len(image) != size:
            raise CheckError(f"{w}px icon is {len(image)} bytes, group says {size}")
        images[w] = (image, bits)
    return images


def check_icon_group(exe):
    images = icon_images(exe)
    problems = []
    if sorted(images) != sorted(ICON_SIZES):
        problems.append(f"icon sizes {sorted(images)}, want {list(ICON_SIZES)}")
    for px, (image, bits) in sorted(images.items()):
        if bits != 32:
            problems.append(f"{px}px entry has {bits} bits per pixel, want 32")
        if px == 256:
            if image[:8] != PNG_SIGNATURE or image[12:16] != b"IHDR":
                problems.append("256px image is not PNG")
            elif struct.unpack_from(">II", image, 16) != (256, 256):
                problems.append(f"256px PNG is {struct.unpack_from('>II', image, 16)}")
            continue
        if image[:8] == PNG_SIGNATURE:
            problems.append(f"{px}px image is PNG, want a DIB")
            continue
        hsize, w, h, planes, bpp = struct.unpack_from("<IiiHH", image, 0)
        mask = ((px + 31) // 32) * 4 * px
        if (hsize, w, h, planes, bpp) != (40, px, 2 * px, 1, 32):
            problems.append(f"{px}px DIB header {(hsize, w, h, planes, bpp)}")
        elif len(image) != 40 + px * px * 4 + mask:
            problems.append(f"{px}px DIB is {len(image)} bytes, want colour plus AND mask "
                            f"{40 + px * px * 4 + mask}")
    return problems


def check_icon_matches_source(exe):
    with open(exe.args.icon, "rb") as f:
        ico = f.read()
    _, _, count = struct.unpack_from("<HHH", ico, 0)
    source = {}
    for i in range(count):
        w, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        source[w or 256] = ico[offset:offset + size]
    embedded = {px: image for px, (image, _) in icon_images(exe).items()}
    if embedded != source:
        return [f"embedded icon images differ from {exe.args.icon}"]
    return []


def checks(args):
    table = [
        ("PE32 for i386", check_pe32_i386),
        ("windowed subsystem", check_gui_subsystem),
        ("imports only system DLLs", check_system_imports),
        ("application manifest", check_manifest),
        ("fixed version 1.0.0.1", check_fixed_version),
        ("language-neutral string table", check_string_table),
        ("file icon sizes and formats", check_icon_group),
    ]
    if args.icon:
        table.append(("file icon equals source icon", check_icon_matches_source))
    return table


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True, choices=sorted(STRING_VERSION))
    parser.add_argument("--exe", required=True)
    parser.add_argument("--manifest", help="source manifest the embedded one must equal")
    parser.add_argument("--icon", help="source icon the embedded images must equal")
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--wrestool", default="wrestool")
    args = parser.parse_args(argv)

    exe = Executable(args)
    failed = 0
    for title, check in checks(args):
        try:
            problems = check(exe)
        except (CheckError, struct.error, UnicodeDecodeError) as e:
            problems = [str(e) or type(e).__name__]
        print(f"{'ok  ' if not problems else 'FAIL'} {args.name}: {title}")
        for p in problems:
            print(f"       {p}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
