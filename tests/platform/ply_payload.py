#!/usr/bin/env python3
"""Compares the point payloads of two binary PLY files written by kxrun.

The header is skipped: its comments name the platform, the host and the
parameters, which may legitimately differ. The payload is compared twice:
as bytes, and as sets of vertex records, since a point that one platform
keeps and the other rejects shifts every record after it.

  ply_payload.py A.ply B.ply               report how many points differ
  ply_payload.py --identical A.ply B.ply   also fail unless the payloads match
"""
import argparse
import sys

SIZES = {"char": 1, "uchar": 1, "int8": 1, "uint8": 1,
         "short": 2, "ushort": 2, "int16": 2, "uint16": 2,
         "int": 4, "uint": 4, "int32": 4, "uint32": 4, "float": 4, "float32": 4,
         "double": 8, "float64": 8}


def read_ply(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.find(b"end_header\n")
    if not data.startswith(b"ply\n") or end < 0:
        sys.exit(f"{path}: not a PLY file")
    payload = data[end + len(b"end_header\n"):]
    count, record, in_vertex = None, 0, False
    for line in data[:end].decode("ascii").splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "format" and words[1] != "binary_little_endian":
            sys.exit(f"{path}: format {words[1]}, expected binary_little_endian")
        if words[0] == "element":
            in_vertex = words[1] == "vertex"
            if in_vertex:
                count = int(words[2])
        elif words[0] == "property" and in_vertex:
            if words[1] == "list":
                sys.exit(f"{path}: list properties are not expected in vertices")
            record += SIZES[words[1]]
    if count is None or record == 0:
        sys.exit(f"{path}: no vertex element")
    if len(payload) != count * record:
        sys.exit(f"{path}: {len(payload)} payload bytes for {count} vertices of {record} bytes")
    return payload, record, count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--identical", action="store_true",
                        help="fail unless both payloads are byte-identical")
    parser.add_argument("a")
    parser.add_argument("b")
    args = parser.parse_args()

    pa, ra, na = read_ply(args.a)
    pb, rb, nb = read_ply(args.b)
    if ra != rb:
        sys.exit(f"vertex records differ in size: {ra} and {rb} bytes")
    set_a = {pa[i:i + ra] for i in range(0, len(pa), ra)}
    set_b = {pb[i:i + rb] for i in range(0, len(pb), rb)}
    only_a, only_b = len(set_a - set_b), len(set_b - set_a)
    same = pa == pb
    print(f"{args.a}: {na} points; {args.b}: {nb} points")
    print(f"only in the first: {only_a}; only in the second: {only_b}; "
          f"payloads {'byte-identical' if same else 'differ'}")
    if args.identical and not same:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
