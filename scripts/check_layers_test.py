#!/usr/bin/env python3
"""Tests of check_layers.py: the real tree passes, and planted breaks in a small tree that uses
the real layers.txt fail, each named by file, line and rule."""

import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Tree:
    """A tree with the real layers.txt and the files a case writes."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="layers-")
        shutil.copy(os.path.join(TOP, "layers.txt"), self.top)

    def write(self, rel, text):
        path = os.path.join(self.top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def check(self):
        out = io.StringIO()
        check_layers.check(self.top, out)
        return out.getvalue().splitlines()

    def remove(self):
        shutil.rmtree(self.top)


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()

    def tearDown(self):
        self.tree.remove()

    def test_real_tree_passes(self):
        out = io.StringIO()
        self.assertEqual(check_layers.check(TOP, out), 0, out.getvalue())

    def test_allowed_includes_pass(self):
        t = self.tree
        t.write("src/session/a.cc", '#include "session/a.h"\n#include "rtc/rtc.h"\n'
                '#include "base/log.h"\n#include <vector>\n#include "local.h"\n')
        t.write("src/platform/linux/x.cc", '#include "input/injector.h"\n')
        t.write("src/rtc/b.cc", '#include "rtc/internal/sdp.h"\n')
        t.write("src/rtc/test/c.cc", '#include "platform/process.h"\n'
                '#include "tests/support/eventually.h"\n')
        t.write("src/viewer/test/d.cc", '#include "net/test/websocket_test_server.h"\n')
        t.write("server/e.cc", '#include "api/records.h"\n#include "platform/process.h"\n')
        t.write("fuzz/f.cc", '#include "rtc/internal/sdp.h"\n')
        self.assertEqual(t.check(), [])

    def test_breaks_are_named_by_file_line_and_rule(self):
        cases = [
            ("src/platform/linux/x11.cc", '#include "session/manager.h"',
             'src/platform/linux/x11.cc:2: #include "session/manager.h": platform (layer 3) may '
             "not use session (layer 7); it uses base, input, clipboard"),
            ("src/rtc/a.cc", '#include "capture/encoder.h"',
             'src/rtc/a.cc:2: #include "capture/encoder.h": rtc (layer 6) may not use capture '
             "(layer 5); it uses base, protocol"),
            ("src/session/b.cc", '#include "rtc/internal/sdp.h"',
             'src/session/b.cc:2: #include "rtc/internal/sdp.h": rtc/internal/ is private to rtc'),
            ("src/host/c.cc", '#include "platform/linux/x11_display.h"',
             'src/host/c.cc:2: #include "platform/linux/x11_display.h": platform/linux/ is '
             "private to platform"),
            ("src/net/d.cc", '#include "net/test/websocket_test_server.h"',
             'src/net/d.cc:2: #include "net/test/websocket_test_server.h": product code includes '
             "a test header"),
            ("src/base/e.cc", '#include "tests/support/eventually.h"',
             'src/base/e.cc:2: #include "tests/support/eventually.h": only tests include '
             "tests/support/"),
            ("server/f.cc", '#include "api/client.h"',
             'server/f.cc:2: #include "api/client.h": server/ may not use api; it uses base '
             "protocol platform api_records"),
            ("tests/support/g.cc", '#include "session/manager.h"',
             'tests/support/g.cc:2: #include "session/manager.h": tests/support/ may not use '
             "session; it uses base platform"),
        ]
        for rel, include, want in cases:
            with self.subTest(rel):
                t = Tree()
                try:
                    t.write(rel, "// first line\n" + include + "\n")
                    self.assertEqual(t.check(), [want])
                finally:
                    t.remove()

    def test_an_upward_link_breaks(self):
        t = self.tree
        t.write("src/session/CMakeLists.txt", "corvane_library(session SOURCES a.cc DEPS rtc)\n")
        t.write("src/platform/linux/input.cmake",
                "# platform_input\ncorvane_library(platform_input\n  SOURCES x.cc\n"
                "  DEPS input session X11::X11)\n")
        t.write("src/net/CMakeLists.txt",
                "corvane_library(net SOURCES a.cc DEPS base net_test_server)\n"
                "corvane_tests(net_tests SOURCES test/a_test.cc DEPS net net_test_server)\n")
        t.write("src/net/test/CMakeLists.txt", "add_library(net_test_server STATIC server.cc)\n")
        t.write("server/CMakeLists.txt",
                "add_library(server_core STATIC a.cc)\n"
                "target_link_libraries(server_core PUBLIC api_records session)\n")
        self.assertEqual(t.check(), [
            "src/net/CMakeLists.txt:1: net links net_test_server: product code links a test "
            "target",
            "src/platform/linux/input.cmake:2: platform_input links session: platform (layer 3) "
            "may not use session (layer 7); it uses base, input, clipboard",
            "server/CMakeLists.txt:2: server_core links session: server/ may not use session; it "
            "uses base protocol platform api_records",
        ])

    def test_a_package_needs_its_line(self):
        t = self.tree
        t.write("src/extra/a.cc", '#include "base/log.h"\n')
        self.assertEqual(t.check(), ["src/extra: a package folder without its line in layers.txt"])

    def test_a_table_that_goes_up_is_refused(self):
        t = self.tree
        with open(os.path.join(t.top, "layers.txt"), "a", encoding="utf-8") as f:
            f.write("package extra 2 session\n")
        with self.assertRaisesRegex(check_layers.TableError,
                                    r"extra \(layer 2\) uses session, which is not on a lower"):
            t.check()

    def test_the_program_exits_1_on_a_break(self):
        t = self.tree
        t.write("src/base/a.cc", '#include "app/flags.h"\n')
        err = io.StringIO()
        stdout, sys.stdout = sys.stdout, io.StringIO()
        stderr, sys.stderr = sys.stderr, err
        try:
            rc = check_layers.main(["check_layers.py", t.top])
        finally:
            sys.stdout, sys.stderr = stdout, stderr
        self.assertEqual(rc, 1)
        self.assertIn("1 break(s)", err.getvalue())


if __name__ == "__main__":
    unittest.main()
