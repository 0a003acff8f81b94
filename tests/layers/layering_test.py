#!/usr/bin/env python3
"""The layering check on a copy of the sources with one include added that
breaks a rule: it fails, and names the file, the line and the include."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check_layers.py")

# (file the include is put in, as its first line; the include; what the check must say)
BROKEN = [
    ("kavrivpn/connection/connection_tab.cpp", '"kavrivpn/window/vpn_client.h"', "the connection part includes the window"),
    ("kavrivpn/update/update_screen.h", '"kavrivpn/window/collaborators.h"', "the update part includes the window"),
    ("kavrivpn/tariffs/tariffs_tab.cpp", '"kavrivpn/account/account_controller.h"',
     "the tariffs part includes a file of the account part"),
    ("backend/xray_backend.cpp", "<QString>", "a Qt header in the backend layer, below the application"),
    ("common/json.h", "<QtCore/QJsonDocument>", "a Qt header in the common layer, below the application"),
    ("account/session_store.cpp", '"kavrivpn/kit/palette.h"', "the account core library layer includes the application"),
    ("kavrivpn/kit/tab_header.cpp", '"kavrivpn/account/sign_in_form.h"', "kit may not include account"),
    ("common/json.cpp", '"analytics/analytics.h"', "common may not include analytics"),
]


def run_check(src):
    return subprocess.run([sys.executable, CHECK, src], capture_output=True, text=True)


class Layering(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kavri-layers-")
        self.src = os.path.join(self.tmp, "src")
        shutil.copytree(os.path.join(ROOT, "src"), self.src)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def add_include(self, file, include):
        path = os.path.join(self.src, file)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"#include {include}\n{text}")

    def test_the_sources_keep_to_the_layers(self):
        result = run_check(self.src)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_broken_rule_fails_with_the_offending_include(self):
        for file, include, why in BROKEN:
            with self.subTest(file=file, include=include):
                self.add_include(file, include)
                result = run_check(self.src)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f"src/{file}:1: {include[1:-1]}: {why}", result.stdout)
                # Put back, so each case breaks one rule only.
                self.tearDown()
                self.setUp()

    def test_folders_that_include_each_other_are_shown_with_both_includes(self):
        # Both folders are in the platform layer: only the circle breaks a rule.
        self.add_include("platform/linux/internet_settings.cpp", '"platform/linux/desktop/gnome_proxy_settings.h"')
        result = run_check(self.src)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("folders include each other: platform/linux/ -> platform/linux/desktop/ -> platform/linux/",
                      result.stdout)
        self.assertIn("src/platform/linux/internet_settings.cpp:1: platform/linux/desktop/gnome_proxy_settings.h",
                      result.stdout)
        self.assertIn("src/platform/linux/desktop/gnome_proxy_settings.h:", result.stdout)

    def test_a_circle_across_layers_is_named_beside_the_broken_rule(self):
        self.add_include("common/json.cpp", '"analytics/analytics.h"')
        result = run_check(self.src)
        self.assertIn("folders include each other: analytics/ -> common/ -> analytics/", result.stdout)


if __name__ == "__main__":
    unittest.main()
