#!/usr/bin/env python3
"""Writes the example masks of docs/mask-format.md into this folder.

Every payload (PNG images, raw pixel levels, an OBJ file, vertex and index arrays, effect
source, animation values) is made here from scratch, so rerunning the script gives the same
bytes. Run it with no argument from anywhere:

    python3 docs/examples/make-examples.py

It also shows how a mask's payloads are encoded: `payload()` is base64 of the bytes, and
`compressed_payload()` is base64 of a zlib stream (header 78 9C) followed by the inflated
length as 8 little-endian bytes.
"""

import base64
import json
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


# --- payload encoding ------------------------------------------------------------------

def payload(data: bytes) -> str:
    """Plain payload: standard base64 with padding."""
    return base64.b64encode(data).decode("ascii")


def compressed_payload(data: bytes) -> str:
    """Compressed payload: a zlib stream at the default level (it begins 78 9C), then the
    inflated length as an unsigned 64-bit little-endian number."""
    stream = zlib.compress(data, 6)
    assert stream[:2] == b"\x78\x9c"
    return payload(stream + struct.pack("<Q", len(data)))


# --- small procedural pictures ---------------------------------------------------------

def png(width: int, height: int, pixel) -> bytes:
    """An 8-bit RGBA PNG; pixel(x, y) returns (r, g, b, a)."""
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


ORANGE = (255, 140, 0, 255)
WHITE = (255, 255, 255, 255)


def checker(x, y):
    return ORANGE if (x + y) % 2 == 0 else WHITE


# A 2 x 2 sprite sheet of 4 x 4 cells: red, green (top row), blue, yellow (bottom row).
SHEET_CELLS = [(230, 40, 40, 255), (40, 200, 60, 255), (40, 80, 230, 255), (250, 220, 30, 255)]


def sheet(x, y):
    return SHEET_CELLS[(y // 4) * 2 + (x // 4)]


def raw_levels(size: int, colours):
    """Raw RGBA levels of a size x size picture halved down to 1 x 1, one colour per level."""
    levels = []
    side = size
    for colour in colours:
        levels.append(bytes(colour) * (side * side))
        side = max(1, side // 2)
    return levels


# --- geometry ----------------------------------------------------------------------------

GEM_OBJ = """# A gem: an octahedron two units tall, flat normals, written by make-examples.py.
o gem
v 0 1 0
v 1 0 0
v 0 0 -1
v -1 0 0
v 0 0 1
v 0 -1 0
vt 0.5 1
vt 0 0
vt 1 0
vn 0.577 0.577 -0.577
vn -0.577 0.577 -0.577
vn -0.577 0.577 0.577
vn 0.577 0.577 0.577
vn 0.577 -0.577 -0.577
vn -0.577 -0.577 -0.577
vn -0.577 -0.577 0.577
vn 0.577 -0.577 0.577
f 1/1/1 2/2/1 3/3/1
f 1/1/2 3/2/2 4/3/2
f 1/1/3 4/2/3 5/3/3
f 1/1/4 5/2/4 2/3/4
f 6/1/5 3/2/5 2/3/5
f 6/1/6 4/2/6 3/3/6
f 6/1/7 5/2/7 4/3/7
f 6/1/8 2/2/8 5/3/8
"""


def vertex(position, normal, uv, colour=0xFFFFFFFF) -> bytes:
    """One 192-byte vertex record: position, normal and tangent as four floats each (the
    fourth 0), eight texture coordinate sets of four floats, a colour and 12 bytes of padding."""
    record = struct.pack("<4f", *position, 0.0)
    record += struct.pack("<4f", *normal, 0.0)
    record += struct.pack("<4f", 1.0, 0.0, 0.0, 0.0)  # tangent
    record += struct.pack("<4f", *uv, 0.0, 0.0)
    record += bytes(16 * 7)  # texture coordinate sets 1 to 7
    record += struct.pack("<I", colour) + bytes(12)
    assert len(record) == 192
    return record


def floats(values) -> bytes:
    return struct.pack("<%df" % len(values), *values)


# --- effect source -------------------------------------------------------------------------

SOLID_EFFECT = """// One colour, set by the material's "color" parameter, faded by the mask's "alpha".
uniform float4x4 ViewProj;
uniform float4 color = {1.0, 1.0, 1.0, 1.0};
uniform float alpha = 1.0;

struct VertData {
	float4 pos : POSITION;
};

VertData VSDraw(VertData v_in)
{
	VertData v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	return v_out;
}

float4 PSDraw(VertData v_in) : TARGET
{
	return float4(color.rgb, color.a * alpha);
}

technique Draw
{
	pass
	{
		vertex_shader = VSDraw(v_in);
		pixel_shader  = PSDraw(v_in);
	}
}
"""


# --- the examples ---------------------------------------------------------------------------

def header(name, description):
    return {"name": name, "description": description, "author": "Morvane documentation",
            "website": "https://example.org/morvane-masks"}


def plate_material(texture, **extra):
    material = {"type": "material", "effect": "effectDefault", "culling": "neither",
                "parameters": {"image": {"type": "texture", "value": texture}}}
    material.update(extra)
    return material


EXAMPLES = {}

# The smallest useful mask: a built-in quad with an embedded PNG, above the eyebrows.
EXAMPLES["textured-quad.json"] = {
    **header("Textured quad", "A checkered plate on the forehead."),
    "parts": {
        "plate": {"parent": "root", "position": {"x": 0, "y": -4, "z": 0},
                  "scale": {"x": 3, "y": 1.5, "z": 1}, "resource": "plateModel"},
    },
    "resources": {
        "plateModel": {"type": "model", "mesh": "meshQuad", "material": "plateMaterial"},
        "plateMaterial": plate_material("checker", filter="point"),
        "checker": {"type": "image", "data": payload(png(4, 4, checker))},
    },
}

# An image from raw pixel levels: 4 x 4, 2 x 2 and 1 x 1, a colour per level.
levels = raw_levels(4, [(255, 0, 160, 255), (0, 160, 255, 255), (255, 255, 0, 255)])
EXAMPLES["raw-image-levels.json"] = {
    **header("Raw image levels", "A plate textured from raw RGBA mip levels."),
    "parts": {
        "plate": {"parent": "root", "position": {"x": 0, "y": 3, "z": 0},
                  "scale": {"x": 2, "y": 1, "z": 1}, "resource": "plateModel"},
    },
    "resources": {
        "plateModel": {"type": "model", "mesh": "meshQuad", "material": "plateMaterial"},
        "plateMaterial": plate_material("levels", filter="point"),
        "levels": {"type": "image", "width": 4, "height": 4, "bpp": 4, "mip-levels": 3,
                   **{"mip-data-%d" % i: payload(level) for i, level in enumerate(levels)}},
    },
}

# A lit sphere on the nose: the built-in phong effect with a point light and an ambient one.
EXAMPLES["lit-sphere.json"] = {
    **header("Lit sphere", "A red clown nose lit by a point light and an ambient light."),
    "parts": {
        "ball": {"parent": "nose", "position": {"x": 0, "y": 0, "z": 0.5},
                 "scale": {"x": 1.2, "y": 1.2, "z": 1.2}, "resource": "ballModel"},
        "lamp": {"parent": "root", "position": {"x": -6, "y": -8, "z": 12},
                 "resources": {"a": "light0", "b": "light1"}},
    },
    "resources": {
        "ballModel": {"type": "model", "mesh": "meshSphere", "material": "ballMaterial"},
        "ballMaterial": {"type": "material", "effect": "effectPhong",
                         "parameters": {"image": {"type": "texture", "value": "imageRed"}}},
        "light0": {"type": "light", "light-type": "point", "position": {"x": 0, "y": 0, "z": 0},
                   "att0": 1.0, "att1": 0.0, "att2": 0.0,
                   "ambient": {"x": 0.0, "y": 0.0, "z": 0.0},
                   "diffuse": {"x": 0.9, "y": 0.9, "z": 0.9},
                   "specular": {"x": 1.0, "y": 1.0, "z": 1.0}},
        "light1": {"type": "light", "light-type": "ambient",
                   "ambient": {"x": 0.25, "y": 0.25, "z": 0.25},
                   "diffuse": {"x": 0, "y": 0, "z": 0}, "specular": {"x": 0, "y": 0, "z": 0}},
    },
}

# A sprite sheet played back and forth: four cells of one embedded PNG.
EXAMPLES["sprite-sequence.json"] = {
    **header("Sprite sequence", "A badge that steps through four colours and back."),
    "parts": {
        "badge": {"parent": "root", "position": {"x": 5, "y": -5, "z": 0},
                  "scale": {"x": 1.5, "y": 1.5, "z": 1}, "resource": "badgeModel"},
    },
    "resources": {
        "badgeModel": {"type": "model", "mesh": "meshQuad", "material": "badgeMaterial"},
        "badgeMaterial": {"type": "material", "effect": "effectDefault", "culling": "neither",
                          "filter": "point",
                          "parameters": {"image": {"type": "sequence", "value": "badgeFrames"}}},
        "badgeFrames": {"type": "sequence", "image": "badgeSheet", "rows": 2, "cols": 2,
                        "first": 0, "last": 3, "rate": 2, "mode": "bounce"},
        "badgeSheet": {"type": "image", "data": payload(png(8, 8, sheet))},
    },
}

# A part that bobs up and down and turns about the viewing axis, from keyframes at 10 fps.
FRAMES = 20
bob = [-9.0 - 0.5 * math.sin(2 * math.pi * i / FRAMES) for i in range(FRAMES)]
turn_z = [math.sin(math.pi * i / FRAMES) for i in range(FRAMES)]
turn_w = [math.cos(math.pi * i / FRAMES) for i in range(FRAMES)]


def channel(part, kind, values, encode=payload):
    return {"name": part, "type": kind, "pre-state": "constant", "post-state": "repeat",
            "values": encode(floats(values))}


EXAMPLES["animation.json"] = {
    **header("Animation", "A cube above the head that bobs and turns."),
    "parts": {
        "cube": {"parent": "root", "position": {"x": 0, "y": -9, "z": -4},
                 "qrotation": {"x": 0, "y": 0, "z": 0, "w": 1},
                 "resource": "cubeModel"},
    },
    "resources": {
        "cubeModel": {"type": "model", "mesh": "meshCube", "material": "cubeMaterial"},
        "cubeMaterial": {"type": "material", "effect": "effectDefault",
                         "parameters": {"image": {"type": "texture", "value": "imageCyan"}}},
        "cubeMotion": {"type": "animation", "duration": 2.0, "fps": 10,
                       "channels": {
                           "bob": channel("cube", "part-pos-y", bob),
                           "turnZ": channel("cube", "part-qrot-z", turn_z),
                           "turnW": channel("cube", "part-qrot-w", turn_w, compressed_payload),
                       }},
    },
}

# Sparks that rise from above the head, fall back and fade: an emitter drawing a small quad.
EXAMPLES["sparkles-emitter.json"] = {
    **header("Sparkles", "Yellow sparks thrown up from the crown, fading as they fall."),
    "parts": {
        "crown": {"parent": "root", "position": {"x": 0, "y": -9, "z": -4}, "resource": "sparks"},
    },
    "resources": {
        "sparks": {"type": "emitter", "model": "sparkModel", "lifetime": 1.5, "num-particles": 40,
                   "rate-min": 15, "rate-max": 25, "friction": 0.99,
                   "initial-velocity-min": {"x": -150, "y": -420, "z": -30},
                   "initial-velocity-max": {"x": 150, "y": -300, "z": 30},
                   "force": {"x": 0, "y": 12, "z": 0},
                   "scale-start": 0.5, "scale-end": 0.2, "alpha-start": 1.0, "alpha-end": 0.0},
        "sparkModel": {"type": "model", "mesh": "meshQuad", "material": "sparkMaterial"},
        "sparkMaterial": plate_material("imageYellow", opaque=False),
    },
}

# A mesh from an embedded OBJ file, stored compressed.
EXAMPLES["embedded-obj.json"] = {
    **header("Embedded OBJ", "A green gem on the forehead, its mesh an embedded OBJ file."),
    "parts": {
        "gem": {"parent": "root", "position": {"x": 0, "y": -5, "z": 0},
                "rotation": {"x": 0, "y": 0.4, "z": 0}, "resource": "gemModel"},
    },
    "resources": {
        "gemModel": {"type": "model", "mesh": "gemMesh", "material": "gemMaterial"},
        "gemMesh": {"type": "mesh", "data": compressed_payload(GEM_OBJ.encode("ascii"))},
        "gemMaterial": {"type": "material", "effect": "effectDefault",
                        "parameters": {"image": {"type": "texture", "value": "imageGreen"}}},
    },
}

# A mesh given as ready vertex and index arrays: one triangle.
triangle = (vertex((-1.0, 1.0, 0.0), (0.0, 0.0, -1.0), (0.0, 1.0)) +
            vertex((1.0, 1.0, 0.0), (0.0, 0.0, -1.0), (1.0, 1.0)) +
            vertex((0.0, -1.0, 0.0), (0.0, 0.0, -1.0), (0.5, 0.0)))
EXAMPLES["vertex-arrays.json"] = {
    **header("Vertex arrays", "A magenta triangle under the chin, from embedded vertex and index arrays."),
    "parts": {
        "tip": {"parent": "root", "position": {"x": 0, "y": 5, "z": 0},
                "scale": {"x": 1.5, "y": 1.5, "z": 1}, "resource": "tipModel"},
    },
    "resources": {
        "tipModel": {"type": "model", "mesh": "tipMesh", "material": "tipMaterial"},
        "tipMesh": {"type": "mesh", "vertex-buffer": payload(triangle),
                    "index-buffer": payload(struct.pack("<3I", 0, 1, 2))},
        "tipMaterial": plate_material("imageMagenta"),
    },
}

# An effect of the mask's own, with a value parameter set by the material.
EXAMPLES["custom-effect.json"] = {
    **header("Custom effect", "A translucent blue visor drawn with an effect of its own."),
    "parts": {
        "visor": {"parent": "root", "position": {"x": 0, "y": -1.5, "z": 1},
                  "scale": {"x": 6, "y": 1.2, "z": 1}, "resource": "visorModel"},
    },
    "resources": {
        "visorModel": {"type": "model", "mesh": "meshQuad", "material": "visorMaterial"},
        "visorMaterial": {"type": "material", "effect": "solidEffect", "technique": "Draw",
                          "culling": "neither", "opaque": False,
                          "parameters": {"color": {"type": "float4",
                                                   "value": {"x": 0.2, "y": 0.5, "z": 1.0, "w": 0.6}}}},
        "solidEffect": {"type": "effect", "data": compressed_payload(SOLID_EFFECT.encode("ascii"))},
    },
}

# A ring around the head, hidden behind it by the built-in head mesh drawn depth-only.
EXAMPLES["head-occluder.json"] = {
    **header("Head occluder", "A flat golden ring around the head that passes behind it."),
    "parts": {
        "head": {"parent": "root", "resource": "headModel"},
        "ring": {"parent": "root", "position": {"x": 0, "y": -2, "z": -5},
                 "rotation": {"x": 0.3, "y": 0, "z": 0},
                 "scale": {"x": 10, "y": 1.5, "z": 10}, "resource": "ringModel"},
    },
    "resources": {
        "headModel": {"type": "model", "mesh": "meshHead", "material": "occluderMaterial"},
        "occluderMaterial": {"type": "material", "effect": "effectDefault", "depth-only": True,
                             "parameters": {"image": {"type": "texture", "value": "imageBlack"}}},
        "ringModel": {"type": "model", "mesh": "meshTorus", "material": "ringMaterial"},
        "ringMaterial": {"type": "material", "effect": "effectPhong", "culling": "neither",
                         "parameters": {"image": {"type": "texture", "value": "imageYellow"}}},
    },
}


def to_json(value, indent=""):
    """JSON with two-space indents, small objects of plain values (vectors, short resource
    objects) kept on one line."""
    if not isinstance(value, dict):
        return json.dumps(value)
    inline = "{" + ", ".join("%s: %s" % (json.dumps(k), json.dumps(v)) for k, v in value.items()) + "}"
    if all(not isinstance(v, dict) for v in value.values()) and len(indent) + len(inline) <= 96:
        return inline
    inner = indent + "  "
    members = ",\n".join("%s%s: %s" % (inner, json.dumps(k), to_json(v, inner)) for k, v in value.items())
    return "{\n" + members + "\n" + indent + "}"


def main():
    for name, mask in EXAMPLES.items():
        with open(os.path.join(HERE, name), "w", encoding="ascii", newline="\n") as out:
            out.write(to_json(mask) + "\n")


if __name__ == "__main__":
    main()
