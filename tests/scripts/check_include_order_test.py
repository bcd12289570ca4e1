#!/usr/bin/env python3
"""tools/check-include-order.py on small trees of two files, one including the other: an include
down the order passes, one up or sideways fails and is named with its line, the plug-in's units
keep to the portability layer, and an include that names no file of the tree is left alone. Then
the script itself on the tree as it stands. Exits 1 when a case fails."""
import contextlib
import importlib.util
import io
import os
import sys
import tempfile

SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(__file__), '..', '..'))
spec = importlib.util.spec_from_file_location('check_include_order',
                                              os.path.join(SOURCE_DIR, 'tools', 'check-include-order.py'))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

# (expected status, source, the name it includes, the file that name stands for: the name itself
# when None, no file when '-').
CASES = [
    # Down the order, and within a layer and its sub-folders.
    (0, 'control/Main.cpp', 'capture/Chain.h', None),
    (0, 'capture/decklink/Card.cpp', 'codec/coding/packets/Packetizer.h', None),
    (0, 'codec/coding/slices/Slice.h', 'codec/motion/MotionPart.h', None),
    (0, 'codec/motion/MotionPart.h', 'codec/coding/sections/SectionWriter.h', None),
    (0, 'codec/coding/Library.cpp', 'codec/kernels/simd/Sad_avx2.h', None),
    (0, 'frames/Preview.cpp', 'appliance/CpuTopology.h', None),
    (0, 'framework/Logger.cpp', 'framework/xml/Profile.h', None),
    (0, 'framework/xml/Profile.cpp', 'framework/system/SystemApi.h', None),
    (0, 'transport/crypto/Cipher.cpp', 'frames/VideoFrame.h', None),
    (0, 'tools/receiver/Receiver.cpp', 'control/AppState.h', None),
    (0, 'tests/capture/chain_test.cpp', 'control/AppState.h', None),
    (0, 'plugin/Quorvel.h', 'capture/quorvel/QuorvelWriter.h', None),
    (0, 'capture/quorvel/QuorvelWriter.h', 'frames/VideoPack.h', None),
    (0, 'capture/chain/EncoderControl.cpp', 'capture/video/VideoEncoder.h', None),
    # Looked up beside the including file first, as the compiler does.
    (0, 'capture/Chain.cpp', 'Chain.h', 'capture/Chain.h'),
    (1, 'framework/Pool.cpp', '../appliance/CpuTopology.h', 'appliance/CpuTopology.h'),
    # Up the order.
    (1, 'capture/EncoderThreads.cpp', 'control/AppState.h', None),
    (1, 'capture/chain/EncoderThreads.cpp', 'control/AppState.h', None),
    (1, 'framework/SmpTaskPool.cpp', 'appliance/CpuTopology.h', None),
    (1, 'kernels/scale/FrameScaler.h', 'frames/VideoFrame.h', None),
    (1, 'codec/kernels/MvRecordKernels.cpp', 'codec/coding/slices/Slice.h', None),
    (1, 'framework/system/SystemLog.cpp', 'framework/Logger.h', None),
    (1, 'frames/VideoFrame.h', 'tools/testclip/Pattern.h', None),
    (1, 'control/Main.cpp', 'tests/common/LogCapture.h', None),
    # Sideways: layers side by side do not include each other.
    (1, 'transport/SendLayer.cpp', 'codec/coding/packets/Packetizer.h', None),
    (1, 'appliance/CpuLoad.cpp', 'kernels/SampleKernels.h', None),
    # The plug-in and the units it compiles: the portability layer and each other only.
    (1, 'plugin/Quorvel.cpp', 'framework/Logger.h', None),
    (1, 'plugin/Quorvel.cpp', 'capture/CaptureFront.h', None),
    (1, 'capture/quorvel/QuorvelWriter.cpp', 'framework/Logger.h', None),
    (1, 'capture/quorvel/QuorvelWriter.cpp', 'capture/quorvel/QuorvelLink.h', None),
    (1, 'frames/VideoPack.cpp', 'frames/VideoFrame.h', None),
    # A header that is not in the tree (a system or third-party one) is left alone.
    (0, 'frames/PictureFile.cpp', 'lodepng.h', '-'),
]


def write(root, path, text):
    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
    with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
        out.write(text)


def run_case(expected, source, name, target):
    target = name if target is None else target
    with tempfile.TemporaryDirectory() as root:
        write(root, source, f'#pragma once\n#include <vector>\n#include "{name}"\n')
        if target != '-':
            write(root, target, '#pragma once\n')
        output = io.StringIO()
        with contextlib.redirect_stdout(output):
            status = check.main_for(root)
    if status != expected:
        return f'{source} including "{name}": exit status {status}, expected {expected}\n{output.getvalue()}'
    if expected == 1 and not output.getvalue().startswith(f'{source}:3: includes {target},'):
        return f'{source} including "{name}" is not named with its line:\n{output.getvalue()}'
    return None


def main():
    failures = [message for message in (run_case(*case) for case in CASES) if message]
    if check.main_for(SOURCE_DIR) != 0:
        failures.append('the tree breaks the order')
    for message in failures:
        print('FAILED:', message)
    if failures:
        print(f'{len(failures)} case(s) failed')
        return 1
    print(f'check-include-order.py: all {len(CASES)} cases passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
