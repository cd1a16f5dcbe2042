#!/usr/bin/env python3
"""Writes Silero's voice-activity model as the engine's ggml file, from the publisher's wheel.

    scripts/silero_to_ggml.py silero_vad-6.2.0-py3-none-any.whl ggml-silero-v6.2.0.bin
    scripts/silero_to_ggml.py silero_vad.jit OUT --version 6.2.0

The wheel ships the model only as TorchScript (silero_vad/data/silero_vad.jit), and the engine's
own converter loads it with torch, which is gigabytes to install for fifteen small tensors. A
TorchScript file is a zip of pickles and raw storages, so numpy and the standard library read it:
data.pkl holds the module tree, data/N the storages, and code/ the classes, which alone say
which tensor attributes are parameters or buffers (the rest, such as the recurrent state, are
not part of the model). The output is byte for byte what the engine's converter writes: its
header, its tensor order, half precision for the convolution weights and the STFT basis.
"""

import argparse
import io
import pickle
import re
import struct
import sys
import zipfile
from pathlib import Path

import numpy as np

JIT_IN_WHEEL = "silero_vad/data/silero_vad.jit"
STORAGE_TYPES = {"FloatStorage": "<f4", "DoubleStorage": "<f8", "HalfStorage": "<f2",
                 "LongStorage": "<i8", "IntStorage": "<i4", "ShortStorage": "<i2",
                 "CharStorage": "i1", "ByteStorage": "u1", "BoolStorage": "?"}


class Module:
    """A scripted module from data.pkl: its class's qualified name and its attributes."""

    qualname = ""

    def __setstate__(self, state):
        self.attributes = state


def module_class(qualname: str) -> type:
    return type(qualname.rsplit(".", 1)[1], (Module,), {"qualname": qualname})


def rebuild_tensor(storage, offset, size, stride, *_):
    """torch._utils._rebuild_tensor_v2 on numpy: a tensor is a strided view of a storage that
    others may share, with strides in elements (zero along a dimension of one, as the STFT
    basis has), so the view is taken with the strides in bytes and copied out."""
    if not size:
        return storage[offset:offset + 1].reshape(())
    if 0 in size:
        return np.zeros(size, dtype=storage.dtype)
    item = storage.itemsize
    view = np.lib.stride_tricks.as_strided(storage[offset:], shape=size,
                                           strides=[s * item for s in stride], writeable=False)
    return np.ascontiguousarray(view)


class Reader(pickle.Unpickler):
    def __init__(self, archive: zipfile.ZipFile, root: str):
        super().__init__(io.BytesIO(archive.read(f"{root}/data.pkl")))
        self.archive, self.root = archive, root

    def find_class(self, module, name):
        if module.startswith("__torch__"):
            return module_class(f"{module}.{name}")
        if module == "torch._utils" and name == "_rebuild_tensor_v2":
            return rebuild_tensor
        if module == "torch" and name in STORAGE_TYPES:
            return STORAGE_TYPES[name]
        if module == "torch.jit._pickle" and name.startswith("build_"):
            return lambda values: values
        if module == "collections" and name == "OrderedDict":
            return dict
        raise pickle.UnpicklingError(f"unexpected {module}.{name} in the TorchScript file")

    def persistent_load(self, pid):
        _, dtype, key, _, _ = pid  # ("storage", type, key, device, element count)
        return np.frombuffer(self.archive.read(f"{self.root}/data/{key}"), dtype=dtype)


def declared_tensors(archive: zipfile.ZipFile, root: str) -> dict:
    """Class qualified name -> the names its code declares as parameters and buffers."""
    declared = {}
    for path in archive.namelist():
        if not (path.startswith(f"{root}/code/") and path.endswith(".py")):
            continue
        module = path[len(f"{root}/code/"):-len(".py")].replace("/", ".")
        current = None
        for line in archive.read(path).decode("utf8").splitlines():
            found = re.match(r"class (\w+)\(Module\):", line)
            if found:
                current = declared.setdefault(f"{module}.{found.group(1)}", [])
            listed = re.match(r"  __(?:parameters|buffers)__ = \[(.*)\]", line)
            if listed and current is not None:
                current.extend(re.findall(r'"(\w+)"', listed.group(1)))
    return declared


def state_dict(module: Module, declared: dict, prefix: str = "") -> dict:
    """The tensors under the names torch's state_dict gives them."""
    tensors = {}
    for name in declared.get(module.qualname, []):
        value = module.attributes.get(name)
        if value is not None:  # an Optional bias may be absent
            tensors[prefix + name] = value
    for name, value in module.attributes.items():
        if isinstance(value, Module):
            tensors.update(state_dict(value, declared, f"{prefix}{name}."))
    return tensors


def read_jit(jit: bytes) -> tuple:
    archive = zipfile.ZipFile(io.BytesIO(jit))
    root = next(p for p in archive.namelist() if p.endswith("/data.pkl")).rsplit("/", 1)[0]
    byteorder = f"{root}/byteorder"  # absent from older files, which were all little-endian
    if byteorder in archive.namelist() and archive.read(byteorder).strip() != b"little":
        sys.exit("silero_to_ggml.py: the TorchScript file's storages are not little-endian")
    model = Reader(archive, root).load()
    return model, state_dict(model, declared_tensors(archive, root))


def read_source(source: Path, version: str) -> tuple:
    """The TorchScript bytes and the package version, from a wheel or from a bare .jit."""
    if zipfile.is_zipfile(source) and JIT_IN_WHEEL in zipfile.ZipFile(source).namelist():
        wheel = zipfile.ZipFile(source)
        metadata = next(n for n in wheel.namelist() if n.endswith(".dist-info/METADATA"))
        found = re.search(r"^Version: (\S+)$", wheel.read(metadata).decode("utf8"), re.M)
        return wheel.read(JIT_IN_WHEEL), version or found.group(1)
    if not version:
        sys.exit("silero_to_ggml.py: a bare TorchScript file carries no version: give --version")
    return source.read_bytes(), version


def write_ggml(model: Module, tensors: dict, version: str, out) -> None:
    # The engine keeps only the 16 kHz network; the wheel also holds an 8 kHz one.
    model16 = {}
    for key, value in tensors.items():
        if "_8k" not in key:
            model16[key if key.startswith("_model.") else "_model." + key] = value
    context = model.attributes["_model"].attributes["context_size_samples"]
    encoder = [model16[f"_model.encoder.{i}.reparam_conv.weight"].shape for i in range(4)]
    rnn = model16["_model.decoder.rnn.weight_ih"].shape[1], \
        model16["_model.decoder.rnn.weight_hh"].shape[1]
    final = model16["_model.decoder.decoder.2.weight"].shape
    out.write(struct.pack("<ii", 0x67676D6C, len(b"silero-16k")) + b"silero-16k")
    out.write(struct.pack("<iii", *map(int, version.split("."))))
    out.write(struct.pack("<iii", 512, context, len(encoder)))  # 512: samples a 16 kHz window
    for out_channels, in_channels, kernel in encoder:
        out.write(struct.pack("<iii", in_channels, out_channels, kernel))
    out.write(struct.pack("<iiii", *rnn, final[1], final[0]))
    order = [f"_model.encoder.{i}.reparam_conv.{part}" for i in range(4)
             for part in ("weight", "bias")]
    order += [f"_model.decoder.rnn.{part}" for part in
              ("weight_ih", "weight_hh", "bias_ih", "bias_hh")]
    order += ["_model.decoder.decoder.2.weight", "_model.decoder.decoder.2.bias",
              "_model.stft.forward_basis_buffer"]
    for key in order:
        data = model16[key]
        if key == "_model.stft.forward_basis_buffer":
            shape, half = list(reversed(data.shape)), True  # kept 3-D: the engine convolves it
        else:
            data = data.squeeze()
            shape = list(reversed(data.shape[:4]))
            half = "weight" in key and ("encoder" in key or "_model.decoder.decoder.2" in key)
        data = data.astype("<f2" if half else "<f4")
        name = key.encode("utf8")
        out.write(struct.pack("<iii", len(shape), len(name), 1 if half else 0))
        out.write(struct.pack(f"<{len(shape)}i", *shape))
        out.write(name)
        out.write(np.ascontiguousarray(data).tobytes())


def convert(source: Path, out: Path, version: str = "") -> None:
    jit, version = read_source(source, version)
    model, tensors = read_jit(jit)
    with out.open("wb") as f:
        write_ggml(model, tensors, version, f)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("source", type=Path, help="the silero-vad wheel, or its silero_vad.jit")
    parser.add_argument("out", type=Path)
    parser.add_argument("--version", default="",
                        help="the package version the header carries (read from a wheel)")
    args = parser.parse_args()
    convert(args.source, args.out, args.version)


if __name__ == "__main__":
    main()
