#!/usr/bin/env python3
"""Refuses an #include that runs against the order of the layers.

Each layer builds on the layers it names below and on nothing else; a layer's sub-folders are
part of it (kernels/simd/, transport/crypto/, capture/<room>/, codec/coding/<room>/):

  framework/system  <- framework/xml <- framework <- kernels and appliance <- frames
  <- codec/kernels  <- codec (codec/coding and codec/motion, which call each other)
  codec and transport (beside each other) <- capture <- control

The host plug-in (plugin/) compiles the portability layer, frames' VideoPack and the writer's
side of the shared-memory link (capture/quorvel/: QuorvelWriter, QuorvelGuard, QuorvelWire) and
nothing else of the encoder, so it may include only those, and they only framework/system and
each other. tools/ builds on every product layer; bench/, tests/ and fuzz/ on everything.

An include is looked up as the compiler does: beside the including file, then from the
repository's root, then in the test and benchmark include folders; one that names no file of the
tree (a system or third-party header) is left alone. Prints each include that runs up or
sideways and exits 1, else exits 0. Usage: check-include-order.py [ROOT]
"""
import os
import re
import sys

FRAMEWORK = ['framework', 'framework/xml', 'framework/system']
BELOW_FRAMES = ['kernels', 'appliance'] + FRAMEWORK
BELOW_CODEC = ['codec/kernels', 'frames'] + BELOW_FRAMES
BELOW_CAPTURE = ['codec', 'transport'] + BELOW_CODEC
PRODUCT = ['control', 'capture'] + BELOW_CAPTURE

# Layer: the layers it may include besides itself.
LAYERS = {
    'framework/system': [],
    'framework/xml': ['framework/system'],
    'framework': ['framework/xml', 'framework/system'],
    'kernels': FRAMEWORK,
    'appliance': FRAMEWORK,
    'frames': BELOW_FRAMES,
    'codec/kernels': ['frames'] + BELOW_FRAMES,
    'codec': BELOW_CODEC,
    'transport': ['frames'] + BELOW_FRAMES,
    'capture': BELOW_CAPTURE,
    'control': ['capture'] + BELOW_CAPTURE,
    'plugin': [],  # see PLUGIN_UNITS
    'tools': PRODUCT + ['plugin'],
    'bench': PRODUCT + ['plugin', 'tools', 'tests'],
    'tests': PRODUCT + ['plugin', 'tools', 'bench', 'fuzz'],
    'fuzz': PRODUCT + ['plugin', 'tools', 'tests'],
}
# Folders that are part of a layer of another name.
FOLDER_LAYER = {'codec/coding': 'codec', 'codec/motion': 'codec'}

# The units the plug-in compiles (file stems): each may include framework/system and the others;
# plugin/ may include them and framework/system.
PLUGIN_UNITS = {'frames/VideoPack', 'capture/quorvel/QuorvelWriter', 'capture/quorvel/QuorvelGuard',
                'capture/quorvel/QuorvelWire'}

SOURCE_ENDINGS = ('.h', '.hpp', '.c', '.cc', '.cpp', '.cu', '.inc')
SKIPPED_FOLDERS = {'build', 'run', '.git'}
# Include folders of the test, benchmark and fuzz programs, by the layer that uses them.
INCLUDE_FOLDERS = {'tests': ['tests'], 'fuzz': ['tests'], 'bench': ['bench', 'tests']}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    """The layer of a path relative to the root, or None outside every layer."""
    parts = path.split('/')
    for length in range(len(parts) - 1, 0, -1):
        folder = '/'.join(parts[:length])
        if folder in FOLDER_LAYER:
            return FOLDER_LAYER[folder]
        if folder in LAYERS:
            return folder
    return None


def stem(path):
    return os.path.splitext(path)[0]


def allowed(source, target):
    """Whether the file source may include the file target (paths relative to the root)."""
    source_layer, target_layer = layer_of(source), layer_of(target)
    if stem(source) in PLUGIN_UNITS:
        return target_layer == 'framework/system' or stem(target) in PLUGIN_UNITS
    if source_layer == 'plugin':
        return target_layer in ('plugin', 'framework/system') or stem(target) in PLUGIN_UNITS
    if source_layer is None or target_layer is None:
        return True
    return target_layer == source_layer or target_layer in LAYERS[source_layer]


def resolve(root, source, name):
    """The included file as a path relative to the root, or None when it is not in the tree."""
    folders = [os.path.dirname(source), ''] + INCLUDE_FOLDERS.get(layer_of(source), [])
    for folder in folders:
        candidate = os.path.normpath(os.path.join(folder, name))
        if not candidate.startswith('..') and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def sources(root):
    for directory, folders, names in os.walk(root):
        folders[:] = sorted(f for f in folders if f not in SKIPPED_FOLDERS and not f.startswith('build'))
        for name in sorted(names):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(directory, name), root)


def violations(root):
    for source in sources(root):
        with open(os.path.join(root, source), encoding='utf-8', errors='replace') as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, source, match.group(1))
                if target is not None and not allowed(source, target):
                    yield source, number, target


def main_for(root):
    found = list(violations(root))
    for source, number, target in found:
        print(f'{source}:{number}: includes {target}, which {layer_of(source)} may not include '
              f'(the order of the layers: tools/check-include-order.py)')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main_for(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')))
