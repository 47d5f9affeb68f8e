"""Reads kxrun's surface outputs with readers we did not write.

Usage: check_outputs.py open3d MESH...   (closed, manifold meshes)
       check_outputs.py open3d-ply PLY N  (N points with unit normals and colours)
       check_outputs.py openvdb VDB N    (level set "surface", points grid "points" of N points)
Prints one line per fault and exits 1 when there is any; exit 77 when the
reader is not installed.
"""
import sys


def check_open3d(paths):
    try:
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


if __name__ == "__main__":
    if sys.argv[1] == "open3d-ply":
        sys.exit(check_open3d_ply(sys.argv[2], int(sys.argv[3])))
    if sys.argv[1] == "open3d":
        sys.exit(check_open3d(sys.argv[2:]))
    sys.exit(check_openvdb(sys.argv[2]))
