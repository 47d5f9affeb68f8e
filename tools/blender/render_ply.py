"""Render a point cloud written by kxrun as spheres with Blender's Cycles.

Run headless:

    blender -b --python-exit-code 1 --python tools/blender/render_ply.py -- \
        IN.ply OUT.png [--radius-name NAME] [--size N] [--samples N]

The PLY is read here rather than by Blender's importer, which drops extra
vertex properties: each point keeps its radius as a float point attribute
(named as in the file) and, when the file has `red green blue`, its colour.
Geometry nodes put one sphere on every point, scaled by that radius; the
camera frames the cloud's bounding box. Prints "imported N points".
"""

import argparse
import math
import struct
import sys

import bpy
from mathutils import Vector

PLY_TYPES = {
    "char": "b", "int8": "b", "uchar": "B", "uint8": "B",
    "short": "h", "int16": "h", "ushort": "H", "uint16": "H",
    "int": "i", "int32": "i", "uint": "I", "uint32": "I",
    "float": "f", "float32": "f", "double": "d", "float64": "d",
}


def read_ply(path):
    """The vertex element of a binary little-endian PLY: {name: [values]}."""
    with open(path, "rb") as f:
        if f.readline().strip() != b"ply":
            raise ValueError(f"{path}: not a PLY file")
        count, names, codes, in_vertex = 0, [], "", False
        while True:
            line = f.readline()
            if not line:
                raise ValueError(f"{path}: the header has no end_header")
            words = line.decode("ascii").split()
            if not words or words[0] == "comment":
                continue
            if words[0] == "format" and words[1] != "binary_little_endian":
                raise ValueError(f"{path}: only binary_little_endian is read, not {words[1]}")
            if words[0] == "element":
                in_vertex = words[1] == "vertex"
                if in_vertex:
                    count = int(words[2])
                elif count == 0 or names:
                    raise ValueError(f"{path}: vertices must be the first element")
            if words[0] == "property" and in_vertex:
                if words[1] == "list" or words[1] not in PLY_TYPES:
                    raise ValueError(f"{path}: unsupported vertex property {' '.join(words[1:])}")
                names.append(words[2])
                codes += PLY_TYPES[words[1]]
            if words[0] == "end_header":
                break
        record = struct.Struct("<" + codes)
        data = f.read(record.size * count)
    if len(data) != record.size * count:
        raise ValueError(f"{path}: {count} vertices announced, the file is shorter")
    columns = list(zip(*record.iter_unpack(data))) if count else [()] * len(names)
    return count, dict(zip(names, columns))


def build_object(count, columns, radius_name):
    for needed in ("x", "y", "z", radius_name):
        if needed not in columns:
            raise ValueError(f"the PLY has no vertex property {needed}")
    mesh = bpy.data.meshes.new("points")
    mesh.vertices.add(count)
    coords = [c for xyz in zip(columns["x"], columns["y"], columns["z"]) for c in xyz]
    mesh.vertices.foreach_set("co", coords)
    mesh.attributes.new(radius_name, "FLOAT", "POINT").data.foreach_set(
        "value", columns[radius_name])
    if all(c in columns for c in ("red", "green", "blue")):
        rgba = []
        for r, g, b in zip(columns["red"], columns["green"], columns["blue"]):
            # The file holds gamma-encoded bytes; Blender's colours are linear.
            rgba += [(v / 255.0) ** 2.2 for v in (r, g, b)] + [1.0]
        mesh.attributes.new("colour", "FLOAT_COLOR", "POINT").data.foreach_set("color", rgba)
    mesh.update()
    obj = bpy.data.objects.new("points", mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def sphere_instances(obj, radius_name):
    """Geometry nodes: a unit sphere on every point, scaled by its radius."""
    group = bpy.data.node_groups.new("spheres", "GeometryNodeTree")
    group.inputs.new("NodeSocketGeometry", "Geometry")
    group.outputs.new("NodeSocketGeometry", "Geometry")
    nodes, links = group.nodes, group.links
    given, result = nodes.new("NodeGroupInput"), nodes.new("NodeGroupOutput")
    sphere = nodes.new("GeometryNodeMeshUVSphere")
    sphere.inputs["Segments"].default_value = 12
    sphere.inputs["Rings"].default_value = 6
    sphere.inputs["Radius"].default_value = 1.0
    radius = nodes.new("GeometryNodeInputNamedAttribute")
    radius.data_type = "FLOAT"
    radius.inputs["Name"].default_value = radius_name
    instance = nodes.new("GeometryNodeInstanceOnPoints")
    material = nodes.new("GeometryNodeSetMaterial")
    material.inputs["Material"].default_value = sphere_material()
    links.new(given.outputs["Geometry"], instance.inputs["Points"])
    links.new(sphere.outputs["Mesh"], instance.inputs["Instance"])
    # The node has one output per data type; only the chosen one is live.
    value = next(o for o in radius.outputs if o.name == "Attribute" and o.enabled)
    links.new(value, instance.inputs["Scale"])
    links.new(instance.outputs["Instances"], material.inputs["Geometry"])
    links.new(material.outputs["Geometry"], result.inputs["Geometry"])
    obj.modifiers.new("spheres", "NODES").node_group = group


def sphere_material():
    """Diffuse, coloured by the point's colour where the file had one."""
    mat = bpy.data.materials.new("spheres")
    mat.use_nodes = True
    shader = mat.node_tree.nodes["Principled BSDF"]
    shader.inputs["Base Color"].default_value = (0.8, 0.55, 0.3, 1.0)
    colour = mat.node_tree.nodes.new("ShaderNodeAttribute")
    colour.attribute_type = "INSTANCER"
    colour.attribute_name = "colour"
    if any(a.name == "colour" for m in bpy.data.meshes for a in m.attributes):
        mat.node_tree.links.new(colour.outputs["Color"], shader.inputs["Base Color"])
    return mat


def frame(scene, obj, size, samples):
    """Camera and sun looking at the bounding box; Cycles on the CPU."""
    low = Vector([min(v.co[i] for v in obj.data.vertices) for i in range(3)])
    high = Vector([max(v.co[i] for v in obj.data.vertices) for i in range(3)])
    centre, extent = (low + high) / 2, max((high - low).length, 1e-6)
    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    camera.data.lens = 50
    direction = Vector((1.0, -1.3, 0.9)).normalized()
    camera.location = centre + direction * extent * 1.15
    camera.rotation_euler = (-direction).to_track_quat("-Z", "Y").to_euler()
    scene.collection.objects.link(camera)
    scene.camera = camera
    sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
    sun.data.energy = 4.0
    sun.rotation_euler = (math.radians(40), math.radians(10), math.radians(30))
    scene.collection.objects.link(sun)
    world = bpy.data.worlds.new("world")
    world.color = (0.05, 0.05, 0.05)
    scene.world = world
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = samples
    # Debian builds Blender without a denoiser.
    scene.cycles.use_denoising = False
    scene.render.resolution_x = scene.render.resolution_y = size
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"


def main(argv):
    parser = argparse.ArgumentParser(prog="render_ply.py")
    parser.add_argument("ply")
    parser.add_argument("png")
    parser.add_argument("--radius-name", default="radius")
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--samples", type=int, default=8)
    args = parser.parse_args(argv)

    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    count, columns = read_ply(args.ply)
    if count == 0:
        raise ValueError(f"{args.ply}: no points")
    obj = build_object(count, columns, args.radius_name)
    sphere_instances(obj, args.radius_name)
    print(f"imported {len(obj.data.vertices)} points")
    frame(scene, obj, args.size, args.samples)
    scene.render.filepath = args.png
    bpy.ops.render.render(write_still=True)


if __name__ == "__main__":
    main(sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else [])
