"""Import a mesh kxrun wrote (.glb, .obj or .stl) with Blender's own
importers and render it with Cycles.

Run headless:

    blender -b --python-exit-code 1 --python tools/blender/render_mesh.py -- \
        IN.glb OUT.png [--size N] [--samples N] [--view AZ,EL]

Prints one line per imported object, "imported NAME: V vertices, F faces",
so a test can compare the counts with the file's. The surface is shaded with
its vertex colours where the file has them (glTF's COLOR_0, OBJ's
`v x y z r g b`); the camera frames the objects' bounding box, looking from
AZ degrees about the vertical axis and EL degrees above the horizon.
"""

import argparse
import math
import sys

import bpy
import numpy
from mathutils import Vector

# Debian's Blender 3.4 ships a glTF importer that still says numpy.bool,
# an alias the system's newer numpy dropped: it is put back for it.
if not hasattr(numpy, "bool"):
    numpy.bool = bool


def import_file(path):
    lower = path.lower()
    if lower.endswith(".glb") or lower.endswith(".gltf"):
        bpy.ops.import_scene.gltf(filepath=path)
    elif lower.endswith(".obj"):
        # kxrun's OBJ is y up, as Blender's importer expects by default.
        bpy.ops.wm.obj_import(filepath=path)
    elif lower.endswith(".stl"):
        bpy.ops.import_mesh.stl(filepath=path)
    else:
        raise ValueError(f"{path}: expected .glb, .obj or .stl")
    return [o for o in bpy.context.scene.objects if o.type == "MESH"]


def surface_material(mesh):
    """Diffuse, coloured by the first colour attribute where there is one."""
    mat = bpy.data.materials.new("surface")
    mat.use_nodes = True
    shader = mat.node_tree.nodes["Principled BSDF"]
    shader.inputs["Base Color"].default_value = (0.8, 0.55, 0.3, 1.0)
    shader.inputs["Roughness"].default_value = 0.7
    if len(mesh.color_attributes) > 0:
        colour = mat.node_tree.nodes.new("ShaderNodeAttribute")
        colour.attribute_name = mesh.color_attributes[0].name
        mat.node_tree.links.new(colour.outputs["Color"], shader.inputs["Base Color"])
    return mat


def frame(scene, objects, size, samples, azimuth, elevation):
    corners = [o.matrix_world @ Vector(c) for o in objects for c in o.bound_box]
    low = Vector([min(c[i] for c in corners) for i in range(3)])
    high = Vector([max(c[i] for c in corners) for i in range(3)])
    centre, extent = (low + high) / 2, max((high - low).length, 1e-6)
    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    camera.data.lens = 50
    az, el = math.radians(azimuth), math.radians(elevation)
    direction = Vector((math.cos(el) * math.cos(az), math.cos(el) * math.sin(az), math.sin(el)))
    camera.location = centre + direction * extent * 1.25
    camera.rotation_euler = (-direction).to_track_quat("-Z", "Y").to_euler()
    scene.collection.objects.link(camera)
    scene.camera = camera
    sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
    sun.data.energy = 3.5
    sun.rotation_euler = (math.radians(40), math.radians(10), math.radians(30))
    scene.collection.objects.link(sun)
    world = bpy.data.worlds.new("world")
    world.color = (0.08, 0.08, 0.09)
    scene.world = world
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = samples
    # Debian builds Blender without a denoiser.
    scene.cycles.use_denoising = False
    scene.render.resolution_x = scene.render.resolution_y = size
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    # The vertex colours as they are, not Filmic's paler rendering of them.
    scene.view_settings.view_transform = "Standard"


def main(argv):
    parser = argparse.ArgumentParser(prog="render_mesh.py")
    parser.add_argument("mesh")
    parser.add_argument("png")
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--samples", type=int, default=8)
    parser.add_argument("--view", default="-50,28")
    args = parser.parse_args(argv)
    azimuth, elevation = (float(v) for v in args.view.split(","))

    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    objects = import_file(args.mesh)
    if not objects:
        raise ValueError(f"{args.mesh}: nothing imported")
    for o in sorted(objects, key=lambda o: o.name):
        print(f"imported {o.name}: {len(o.data.vertices)} vertices, {len(o.data.polygons)} faces")
        if len(o.data.polygons) > 0:
            o.data.materials.clear()
            o.data.materials.append(surface_material(o.data))
    frame(scene, objects, args.size, args.samples, azimuth, elevation)
    scene.render.filepath = args.png
    bpy.ops.render.render(write_still=True)


if __name__ == "__main__":
    main(sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else [])
