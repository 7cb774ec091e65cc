#!/usr/bin/env python3
"""The layer check on a small tree made for it: every kind of step it must catch, and the uses
it must let through."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402


def tree(files):
    root = tempfile.mkdtemp(prefix="qm-layers-")
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


class LayerCheck(unittest.TestCase):
    def test_every_kind_of_step_is_named_with_its_file_and_include(self):
        root = tree({
            "src/platform/gtk/app.cpp": '#include "platform/gtk/app.hpp"\n#include "bridge/bridge.hpp"\n',
            "src/platform/dbus/mpris.hpp": '#include "platform/gtk/app.hpp"\n#include "platform/gl/view.hpp"\n',
            "src/player/mpv.cpp": '#include "files/files.hpp"\n#include "app/run.hpp"\n',
            "src/files/files.cpp": '#include "downloads/downloads.hpp"\n',
            "src/common/log.cpp": '  #  include "log.hpp"\n#include <glib.h>\n',
            "src/app/run.cpp": '#include "player/mpv.hpp"\n#include "nearby/shell/call.hpp"\n',
            "src/web_assets/x.cpp": '#include "qlm_nearby.h"\n',
            "src/extra/thing.cpp": "",
            "nearby/include/qlm_nearby.h": "",
            "nearby/src/core.hpp": "",
            "nearby/src/core.cpp": '#include "core.hpp"\n#include "qlm_nearby.h"\n#include "common/log.hpp"\n'
                                   '#include "bridge/channels.hpp"\n',
            "nearby/shell/call.cpp": '#include "qlm_nearby.h"\n#include "builtins/builtins.hpp"\n',
            "src/platform/gtk/CMakeLists.txt": "add_library(qm_platform_gtk STATIC app.cpp)\n"
                                               "target_link_libraries(qm_platform_gtk PUBLIC qm_common\n"
                                               "  # qm_app in a comment is nothing\n  qm_builtins)\n",
            "src/builtins/CMakeLists.txt": "add_library(qm_builtins STATIC b.cpp)\n",
            "src/common/CMakeLists.txt": "add_library(qm_common STATIC log.cpp)\n",
            "src/app/CMakeLists.txt": "add_library(qm_app STATIC run.cpp)\n",
        })
        self.assertEqual(check_layers.check(root), [
            'src/common/log.cpp:1: includes "log.hpp", which is not by path from src/',
            "src/extra/thing.cpp: is in no folder of the layers",
            'src/platform/dbus/mpris.hpp:2: includes "platform/gl/view.hpp" (platform/gl is beside platform/dbus)',
            'src/platform/gtk/app.cpp:2: includes "bridge/bridge.hpp" (bridge is above platform/gtk)',
            'src/player/mpv.cpp:1: includes "files/files.hpp" (files is beside player)',
            'src/player/mpv.cpp:2: includes "app/run.hpp" (app is above player)',
            'src/web_assets/x.cpp:1: includes "qlm_nearby.h" (the nearby module is used only through its adapter)',
            'nearby/src/core.cpp:4: includes "bridge/channels.hpp" (the nearby module uses nothing of the shell but common)',
            "local_media may include web_assets, but nothing does: take the edge out of SIDEWAYS",
            "src/platform/gtk/CMakeLists.txt: qm_platform_gtk links qm_builtins (builtins is above platform/gtk)",
        ])


if __name__ == "__main__":
    unittest.main()
