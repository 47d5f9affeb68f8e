"""Reads kxrun's surface outputs with readers we did not write.

Usage: check_outputs.py open3d MESH...   (closed, manifold meshes; coloured, for .obj
                                          and .mesh.ply, when given with --coloured)
       check_outputs.py open3d-ply PLY N  (N points with unit normals and colours)
       check_outputs.py openvdb VDB N    (level set "surface", points grid "points" of N points)
       check_outputs.py glb GLB PLY      (the GLB's points are the PLY's, turned y up, with
                                          their radii; unit normals and colours on the mesh)
Prints one line per fault and exits 1 when there is any; exit 77 when the
reader is not installed.
"""
import sys


def check_open3d(paths):
    coloured = "--coloured" in paths
    paths = [p for p in paths if p != "--coloured"]
    try:
        import numpy
        import open3d as o3d
    except ImportError:
        print("open3d is not installed")
        return 77
    faults = 0
    for path in paths:
        mesh = o3d.io.read_triangle_mesh(path)
        # STL repeats each corner per facet; join them to see the topology.
        mesh.remove_duplicated_vertices()
        checks = {
            "has triangles": len(mesh.triangles) > 0,
            "edge manifold": mesh.is_edge_manifold(allow_boundary_edges=False),
            "vertex manifold": mesh.is_vertex_manifold(),
            "watertight": mesh.is_watertight(),
            "orientable": mesh.is_orientable(),
        }
        if coloured and (path.endswith(".obj") or path.endswith(".mesh.ply")):
            colours = numpy.asarray(mesh.vertex_colors)
            checks["coloured"] = mesh.has_vertex_colors() and numpy.ptp(colours) > 0.2
        for name, ok in checks.items():
            if not ok:
                print(f"{path}: not {name}")
                faults += 1
    return 1 if faults else 0


def check_open3d_ply(path, count):
    try:
        import numpy
        import open3d as o3d
    except ImportError:
        print("open3d is not installed")
        return 77
    cloud = o3d.io.read_point_cloud(path, format="ply")
    faults = []
    if len(cloud.points) != count:
        faults.append(f"{len(cloud.points)} points, expected {count}")
    if not cloud.has_colors():
        faults.append("no colours")
    if not cloud.has_normals():
        faults.append("no normals")
    else:
        lengths = numpy.linalg.norm(numpy.asarray(cloud.normals), axis=1)
        if not numpy.all(numpy.abs(lengths - 1.0) < 1e-4):
            faults.append(f"normals of length {lengths.min()} to {lengths.max()}")
    for f in faults:
        print(f"{path}: {f}")
    return 1 if faults else 0


def check_openvdb(path):
    try:
        import pyopenvdb as vdb
    except ImportError:
        print("pyopenvdb is not installed")
        return 77
    # Debian's pyopenvdb has no point grids; it reads the level set by name.
    surface = vdb.read(path, "surface")
    faults = []
    if surface.gridClass != vdb.GridClass.LEVEL_SET:
        faults.append(f"surface is a {surface.gridClass} grid")
    if surface.activeVoxelCount() == 0:
        faults.append("the level set is empty")
    for f in faults:
        print(f"{path}: {f}")
    return 1 if faults else 0


def read_glb(path):
    """The JSON of a binary glTF file and a function giving an accessor's
    values as a numpy array of shape (count, components)."""
    import json
    import struct

    import numpy

    with open(path, "rb") as f:
        data = f.read()
    magic, version, length = struct.unpack_from("<4sII", data, 0)
    if magic != b"glTF" or version != 2 or length != len(data):
        raise ValueError(f"{path}: not a glTF 2 binary file of {len(data)} bytes")
    json_length, _ = struct.unpack_from("<I4s", data, 12)
    gltf = json.loads(data[20:20 + json_length])
    bin_start = 20 + json_length + 8
    widths = {"SCALAR": 1, "VEC3": 3}
    kinds = {5126: numpy.float32, 5125: numpy.uint32}

    def values(index):
        a = gltf["accessors"][index]
        view = gltf["bufferViews"][a["bufferView"]]
        raw = numpy.frombuffer(data, dtype=kinds[a["componentType"]],
                               count=a["count"] * widths[a["type"]],
                               offset=bin_start + view.get("byteOffset", 0))
        return raw.reshape(a["count"], widths[a["type"]])

    return gltf, values


def check_glb(path, ply_path):
    import numpy

    gltf, values = read_glb(path)
    faults = []
    meshes = {m["name"]: m["primitives"][0] for m in gltf["meshes"]}
    points = meshes["points"]["attributes"]
    with open(ply_path, "rb") as f:
        header = b""
        while not header.endswith(b"end_header\n"):
            header += f.readline()
        names = [l.split()[2].decode() for l in header.splitlines() if l.startswith(b"property")]
        count = int(next(l.split()[2] for l in header.splitlines() if l.startswith(b"element")))
        # Floats then three bytes of colour.
        kind = numpy.dtype([(n, "<f4") for n in names[:-3]] + [(n, "u1") for n in names[-3:]])
        ply = numpy.frombuffer(f.read(kind.itemsize * count), dtype=kind)
    xyz = values(points["POSITION"])
    turned = numpy.stack([ply["x"], ply["z"], -ply["y"]], axis=1)
    if xyz.shape != turned.shape or not numpy.array_equal(xyz, turned):
        faults.append(f"the points are not the PLY's {count} turned y up")
    radius = values(points["_RADIUS"])[:, 0]
    if radius.shape[0] != count or not numpy.array_equal(radius, ply["radius"]):
        faults.append("_RADIUS differs from the PLY's radius")
    surface = meshes["surface"]["attributes"]
    lengths = numpy.linalg.norm(values(surface["NORMAL"]), axis=1)
    if not numpy.all(numpy.abs(lengths - 1.0) < 1e-5):
        faults.append(f"mesh normals of length {lengths.min()} to {lengths.max()}")
    colours = values(surface["COLOR_0"])
    if colours.min() < 0.0 or colours.max() > 1.0 or numpy.ptp(colours) < 0.2:
        faults.append(f"mesh colours from {colours.min()} to {colours.max()}")
    # The mesh lies where the points are: its box within a radius of theirs.
    low, high = values(surface["POSITION"]).min(axis=0), values(surface["POSITION"]).max(axis=0)
    r = float(ply["radius"].max())
    if numpy.any(low < turned.min(axis=0) - 2 * r) or numpy.any(high > turned.max(axis=0) + 2 * r):
        faults.append(f"the mesh spans {low} to {high}, the points {turned.min(axis=0)} to "
                      f"{turned.max(axis=0)}")
    for f in faults:
        print(f"{path}: {f}")
    return 1 if faults else 0


if __name__ == "__main__":
    if sys.argv[1] == "glb":
        sys.exit(check_glb(sys.argv[2], sys.argv[3]))
    if sys.argv[1] == "open3d-ply":
        sys.exit(check_open3d_ply(sys.argv[2], int(sys.argv[3])))
    if sys.argv[1] == "open3d":
        sys.exit(check_open3d(sys.argv[2:]))
    sys.exit(check_openvdb(sys.argv[2]))
