#!/usr/bin/env python3
"""Writes the fuzzers' seed inputs into a folder (one subfolder per target): hand-made mask
documents that reach every resource kind, the masks under tests/ and data/masks/, the mask
documents written out in the tests' sources, the payloads those documents embed, and the
small OBJ meshes (built in or embedded in the masks). tests/fuzz/run.sh --merge merges them
into the committed corpora.

    python3 tests/fuzz/make_seeds.py OUT_FOLDER
"""
import base64
import glob
import json
import os
import re
import struct
import sys
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SMALL = 16384


def b64(data):
    return base64.b64encode(data).decode()


def packed(data):
    """A payload as the masks embed compressed data: a zlib stream at the default level (78 9C),
    then its inflated length in 8 bytes."""
    return b64(zlib.compress(data, 6) + struct.pack("<Q", len(data)))


def read(relative):
    with open(os.path.join(ROOT, relative), "rb") as f:
        return f.read()


def floats(*values):
    return struct.pack("<%df" % len(values), *values)


def vertex(x, y, z, u, v):
    # The 192-byte vertex record: position, normal, tangent, colour (vec4 each), then eight
    # texture coordinate sets (vec4 each).
    record = floats(x, y, z, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1, u, v, 0, 0)
    return record + bytes(192 - len(record))


def documents():
    red_png = b64(read("data/resources/red.png"))
    effect = read("data/effects/default.effect")
    quad_obj = read("data/resources/quad.obj")
    plate = {"culling": "neither", "effect": "effectDefault", "type": "material"}
    vertices = b"".join(vertex(*v) for v in [(-1, -1, 0, 0, 0), (1, -1, 0, 1, 0), (1, 1, 0, 1, 1), (-1, 1, 0, 0, 1)])
    indices = struct.pack("<6I", 0, 1, 2, 0, 2, 3)
    docs = {}

    docs["every-kind"] = {
        "name": "every kind", "description": "seed", "author": "fuzz", "website": "",
        "parts": {
            "head": {"parent": "root", "position": {"x": 0, "y": 0, "z": 1},
                     "rotation": {"x": 0.1, "y": 0.2, "z": 0.3}, "scale": {"x": 2, "y": 2, "z": 2},
                     "resource": "plateModel", "resources": {"0": "sparks", "1": "lamp"}},
            "spin": {"parent": "head", "qrotation": {"x": 0, "y": 0, "z": 0, "w": 1},
                     "resources": {"0": "sheetModel", "1": "meshModel"}},
        },
        "resources": {
            "picture": {"type": "image", "data": red_png},
            "raw": {"type": "image", "width": 2, "height": 2, "bpp": 4, "mip-levels": 2,
                    "mip-data-0": b64(bytes(range(16))), "mip-data-1": b64(bytes(4))},
            "sheet": {"type": "sequence", "image": "picture", "rows": 2, "cols": 2, "first": 0, "last": 3,
                      "rate": 8, "delay": 0.1, "random-start": True, "mode": "bounce"},
            "plateMaterial": dict(plate, parameters={
                "image": {"type": "texture", "value": "picture"},
                "alpha": {"type": "float", "value": 0.5}}),
            "sheetMaterial": dict(plate, **{"u-wrap": "wrap", "v-wrap": "mirror", "w-wrap": "border",
                                             "depth-test": "less-equal", "filter": "point", "opaque": False,
                                             "parameters": {"image": {"type": "sequence", "value": "sheet"}}}),
            "plateModel": {"type": "model", "mesh": "meshQuad", "material": "plateMaterial"},
            "sheetModel": {"type": "model", "mesh": "meshCube", "material": "sheetMaterial"},
            "arrays": {"type": "mesh", "vertex-buffer": packed(vertices), "index-buffer": b64(indices)},
            "objMesh": {"type": "mesh", "data": b64(quad_obj)},
            "meshModel": {"type": "model", "mesh": "arrays", "material": "plateMaterial"},
            "objModel": {"type": "model", "mesh": "objMesh", "material": "plateMaterial"},
            "sparks": {"type": "emitter", "model": "plateModel", "lifetime": 1.5, "num-particles": 20,
                       "rate-min": 5, "rate-max": 10, "friction": 0.1, "force-min": {"x": 0, "y": -1, "z": 0},
                       "force-max": {"x": 0, "y": 1, "z": 0}, "initial-velocity": {"x": 1, "y": 0, "z": 0},
                       "scale-start": 1, "scale-end": 0.1, "alpha-start": 1, "alpha-end": 0,
                       "world-space": True, "inverse-rate": False},
            "lamp": {"type": "light", "light-type": "spot", "position": {"x": 0, "y": 0, "z": 5},
                     "direction": {"x": 0, "y": 0, "z": -1}, "up": {"x": 0, "y": 1, "z": 0},
                     "att0": 1, "att1": 0, "att2": 0, "inner-angle": 20, "outer-angle": 40,
                     "ambient": {"x": 0.1, "y": 0.1, "z": 0.1}, "diffuse": {"x": 1, "y": 1, "z": 1},
                     "specular": {"x": 1, "y": 1, "z": 1}},
            "wobble": {"type": "animation", "duration": 2, "fps": 30, "channels": {
                "0": {"name": "spin", "type": "part-qrot-z", "pre-state": "constant", "post-state": "repeat",
                      "values": packed(floats(*[i / 60 for i in range(60)]))},
                "1": {"name": "head", "type": "part-pos-x", "pre-state": "linear", "post-state": "constant",
                      "values": b64(floats(0, 0.5, 1))}}},
        },
    }
    docs["own-effect"] = {
        "parts": {"plate": {"parent": "nose", "resource": "plateModel"}},
        "resources": {
            "ownEffect": {"type": "effect", "data": b64(effect)},
            "plateMaterial": dict(plate, effect="ownEffect",
                                  parameters={"image": {"type": "texture", "value": "imageRed"}}),
            "plateModel": {"type": "model", "mesh": "meshQuad", "material": "plateMaterial"},
        },
    }
    docs["lit"] = {
        "parts": {"ball": {"parent": "world", "resources": {"0": "sun", "1": "ballModel"}}},
        "resources": {
            "sun": {"type": "light", "light-type": "directional", "direction": {"x": 0, "y": 0, "z": -1},
                    "up": {"x": 0, "y": 1, "z": 0}, "ambient": {"x": 0.2, "y": 0.2, "z": 0.2},
                    "diffuse": {"x": 1, "y": 1, "z": 1}, "specular": {"x": 1, "y": 1, "z": 1}},
            "bulb": {"type": "light", "light-type": "point", "position": {"x": 1, "y": 1, "z": 1},
                     "att0": 1, "att1": 0.1, "att2": 0.01, "ambient": {"x": 0, "y": 0, "z": 0},
                     "diffuse": {"x": 1, "y": 0, "z": 0}, "specular": {"x": 0, "y": 0, "z": 1}},
            "ballMaterial": {"type": "material", "effect": "effectPhong", "depth-only": False,
                             "parameters": {"image": {"type": "image", "value": "imageWhite"},
                                            "numLights": {"type": "integer", "value": 2},
                                            "ambient": {"type": "float4", "value": {"x": 1, "y": 1, "z": 1, "w": 1}},
                                            "m": {"type": "matrix", "value": {}}}},
            "ballModel": {"type": "model", "mesh": "meshSphere", "material": "ballMaterial"},
            "bulbHolder": {"type": "model", "mesh": "meshTorus", "material": "ballMaterial"},
        },
    }
    docs["chain"] = {
        "parts": {"p%d" % i: ({"parent": "p%d" % (i - 1)} if i else {"parent": "root"}) for i in range(8)},
        "resources": {},
    }
    return docs


def documents_in_sources():
    found = []
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "**", "*.[ch]*"), recursive=True)):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in re.finditer(r'R"(\w*)\((.*?)\)\1"', text, re.S):
            body = m.group(2)
            try:
                value = json.loads(body)
            except ValueError:
                continue
            if isinstance(value, dict) and ("parts" in value or "resources" in value):
                found.append(body)
    return found


def payloads(docs):
    """Every embedded payload text of the documents, and the OBJ files their meshes embed."""
    out, objs = [], []

    def decoded(text):
        try:
            data = base64.b64decode(text)
        except ValueError:
            return None
        if data[:2] == b"\x78\x9c" and len(data) > 10:
            try:
                return zlib.decompress(data[:-8])
            except zlib.error:
                return None
        return data

    def walk(value):
        if isinstance(value, dict):
            for key, member in value.items():
                if isinstance(member, str) and (key in ("data", "values", "vertex-buffer", "index-buffer")
                                                or key.startswith("mip-data-")):
                    out.append(member)
                    if key == "data" and value.get("type") == "mesh":
                        obj = decoded(member)
                        if obj:
                            objs.append(obj)
                walk(member)

    for doc in docs:
        walk(doc)
    return out, objs


def main():
    out = sys.argv[1]
    for target in ("document", "payload", "obj"):
        os.makedirs(os.path.join(out, target), exist_ok=True)

    def write(target, name, data):
        if isinstance(data, str):
            data = data.encode()
        with open(os.path.join(out, target, name), "wb") as f:
            f.write(data)

    parsed = []
    for name, doc in documents().items():
        write("document", name + ".json", json.dumps(doc, indent=1))
        parsed.append(doc)
    masks = sorted(glob.glob(os.path.join(ROOT, "tests", "masks", "**", "*.json"), recursive=True))
    masks += sorted(glob.glob(os.path.join(ROOT, "data", "masks", "*.json")))
    for path in masks:
        data = open(path, "rb").read()
        write("document", os.path.relpath(path, ROOT).replace("/", "_"), data)
        try:
            parsed.append(json.loads(data))
        except ValueError:
            pass
    for i, body in enumerate(documents_in_sources()):
        write("document", "source-%03d.json" % i, body)
        parsed.append(json.loads(body))
    # Small seeds only for the pure targets: a large one slows every run that mutates it.
    texts, objs = payloads(parsed)
    for i, text in enumerate(sorted(t for t in set(texts) if len(t) <= SMALL)):
        write("payload", "payload-%03d" % i, text)
    for i, obj in enumerate(sorted(o for o in set(objs) if len(o) <= SMALL)):
        write("obj", "embedded-%03d.obj" % i, obj)
    for path in sorted(glob.glob(os.path.join(ROOT, "data", "resources", "*.obj"))):
        if os.path.getsize(path) <= SMALL:
            write("obj", os.path.basename(path), open(path, "rb").read())


if __name__ == "__main__":
    main()
