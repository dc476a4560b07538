#!/usr/bin/env python3
"""Checks that the engine module holds no second copy of the program's code
or state.

The engine module (libvelmo_gtk_engine.so) is loaded into the program's
process. What it needs of the program comes through its entry's hooks; a
function or variable of the program linked into it as well would exist twice in
one process, each copy with its own state. From `nm` on both binaries (and the
module's debug information, for where each symbol is defined) this fails when
the module defines

- a symbol of our own code (namespace velmo, or defined in one of our source
  files) that is defined in a source file outside the engine's folders: code
  from a header is inline code, which every binary that uses it holds;
- a static initializer of a source file outside the engine's folders;
- a variable (static storage) that the program defines too.

The C runtime's own symbols, and the tables the C++ ABI emits for each class
wherever it is used (vtables, type information), are not counted.

Usage: module_symbols.py --module <.so> --program <executable>
                         --source-dir <checkout> --engine-dir <folder>...
"""
import argparse
import os
import re
import subprocess
import sys

# Present in every shared object or executable the toolchain makes.
RUNTIME_BOILERPLATE = {
    "_init", "_fini", "_DYNAMIC", "_GLOBAL_OFFSET_TABLE_", "__GNU_EH_FRAME_HDR", "__FRAME_END__", "__TMC_END__",
    "__bss_start", "_edata", "_end", "__dso_handle", "completed.0", "frame_dummy", "__do_global_dtors_aux",
    "__do_global_dtors_aux_fini_array_entry", "__frame_dummy_init_array_entry", "deregister_tm_clones",
    "register_tm_clones", "DW.ref.__gxx_personality_v0", "_start", "_IO_stdin_used", "__data_start", "data_start",
    "__libc_csu_init", "__libc_csu_fini", "__init_array_start", "__init_array_end", "__fini_array_start",
    "__fini_array_end", "_dl_relocate_static_pie",
    # The object each translation unit that includes <iostream> gets.
    "std::__ioinit",
}
# Emitted for a class in every binary that uses it; constant.
CLASS_TABLES = ("vtable for ", "VTT for ", "construction vtable for ", "typeinfo for ", "typeinfo name for ")
WEAK_TYPES = set("WwVvu")
DATA_TYPES = set("BbDdGgSs")
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inc")


def defined_symbols(binary, with_location):
    """(type, demangled name, file or None) of each symbol `binary` defines."""
    args = ["nm", "-C", "--defined-only"] + (["-l"] if with_location else []) + [binary]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        m = re.match(r"^[0-9a-fA-F]*\s+(\S)\s+(.*)$", line)
        if not m:
            continue
        kind, rest = m.group(1), m.group(2)
        name, _, where = rest.partition("\t")
        path = where.rsplit(":", 1)[0] if where else None
        symbols.append((kind, name.strip(), path))
    return symbols


def ours(name, path, source_dir):
    for prefix in ("guard variable for ", "non-virtual thunk to ", "virtual thunk to "):
        if name.startswith(prefix):
            name = name[len(prefix):]
    if name.startswith("velmo::") or name.startswith("velmo_"):
        return True
    return path is not None and os.path.realpath(path).startswith(source_dir + os.sep)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--module", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--engine-dir", action="append", required=True)
    args = parser.parse_args()
    source_dir = os.path.realpath(args.source_dir)
    engine_dirs = {os.path.realpath(d) for d in args.engine_dir}
    engine_files = {f for d in engine_dirs for f in os.listdir(d)}

    def in_engine(path):
        return os.path.dirname(os.path.realpath(path)) in engine_dirs

    module = defined_symbols(args.module, with_location=True)
    if not any(path is not None and in_engine(path) for _, _, path in module):
        print(f"{args.module}: no debug information locates its symbols in the engine's folders; "
              "build with debug information (RelWithDebInfo or Debug)")
        return 2
    program_names = {name for _, name, _ in defined_symbols(args.program, with_location=False)}

    faults = []
    for kind, name, path in sorted(module, key=lambda symbol: symbol[1]):
        if kind in WEAK_TYPES or name in RUNTIME_BOILERPLATE or name.startswith(CLASS_TABLES):
            continue
        m = re.match(r"^_GLOBAL__sub_I_(.+)$", name)
        if m:
            if m.group(1) not in engine_files:
                faults.append(f"{kind} {name}: the static initializer of {m.group(1)}, not a file of the engine")
            continue
        if ours(name, path, source_dir) and path is not None and not path.endswith(HEADER_SUFFIXES) \
                and not in_engine(path):
            faults.append(f"{kind} {name}: defined in {os.path.relpath(os.path.realpath(path), source_dir)}, "
                          "outside the engine")
        elif kind in DATA_TYPES and name in program_names:
            faults.append(f"{kind} {name}: a variable the program defines too")

    if faults:
        print(f"{args.module} holds code or state of the program ({len(faults)} symbols):")
        for fault in faults:
            print("  " + fault)
        return 1
    print(f"{args.module}: none of its {len(module)} symbols is code or state of the program")
    return 0


if __name__ == "__main__":
    sys.exit(main())
