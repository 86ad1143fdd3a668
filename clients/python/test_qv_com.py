"""Runs qv_com (and qvctl com) against the test server of the automation
object: test_qv_com.py --server PATH [--qvctl PATH]."""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qv_com import APP_ID, ComError, DecoderConnection  # noqa: E402

ARGS = None


class QvComTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runtime = tempfile.mkdtemp(prefix="qv_com_py_")
        os.chmod(cls.runtime, 0o700)
        cls.server = subprocess.Popen([ARGS.server, cls.runtime], stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
        line = cls.server.stdout.readline()
        if line.strip() != "ready":
            cls.server.kill()
            raise RuntimeError("the test server did not start: %r" % line)

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait(10)
        cls.server.stdout.close()
        shutil.rmtree(cls.runtime, ignore_errors=True)

    def connect(self):
        conn = DecoderConnection(self.runtime, timeout=10)
        self.addCleanup(conn.close)
        return conn

    def test_two_clients_one_link_both_get_the_event(self):
        a, b = self.connect(), self.connect()
        com_a, com_b = a.create_object(), b.create_object()
        com_a.advise()
        com_b.advise()
        com_a.set_item_link("{A}", "ST01.TEMP")
        a.call("TestPutValue", ["ST01.TEMP", "21.5"])
        for conn in (a, b):
            event = conn.next_event(timeout=5)
            self.assertIsNotNone(event)
            self.assertEqual(event.name, "OnItemChange")
            self.assertEqual(event.args, {"AppID": APP_ID, "Item": "ST01.TEMP", "Data": "21.5"})
            self.assertEqual(event.seq, 1)
            self.assertRegex(event.utc, r"^2024-03-0[34]T\d\d:\d\d:00\.000Z$")  # the zone's UTC
            self.assertIsInstance(event.time, float)

    def test_item_times_and_listing(self):
        conn = self.connect()
        com = conn.create_object()
        for key in ("ST07.B", "st07.a", "ST07.C", "ST08.A"):
            com.set_single_item(key, "v" + key[-1])
        names = [e["Item"] for e in com.list_items("ST07.", page=2)]
        self.assertEqual(names, ["st07.a", "ST07.B", "ST07.C"])
        entry = com.single_item_with_time("ST07.B")
        self.assertEqual(entry["Data"], "vB")
        self.assertRegex(entry["UTC"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertEqual(com.event_seq(), 0)
        with self.assertRaises(ComError) as caught:
            conn.call("ListItems", [com.id, "ST", "", 0])
        self.assertEqual(caught.exception.hresult, 0x80020005)

    def test_members(self):
        conn = self.connect()
        com = conn.create_object()
        self.assertEqual(com.single_item("ST09.MISSING"), "")
        com.set_single_item("ST09.PUT", "caf\xe9")  # any byte round-trips
        self.assertEqual(com.single_item("ST09.PUT"), "caf\xe9")
        self.assertEqual(com.is_alive(), "2024/03/03 14:05:00")
        for flag in (-1, 1, 0, True):
            com.set_ignore_pos(flag)
        com.set_decode_all(1)
        com.decode_file("/raw/x.RAW")
        calls = conn.call("TestDecoderCalls", [])
        self.assertEqual(calls[-6:], ["SetIgnorePos 1", "SetIgnorePos 1", "SetIgnorePos 0",
                                      "SetIgnorePos 1", "SetDecodeAll 1", "DecodeFile /raw/x.RAW"])
        com.release()
        with self.assertRaises(ComError) as caught:
            com.is_alive()
        self.assertEqual(caught.exception.hresult, 0x80010108)
        with self.assertRaises(ComError) as caught:
            conn.call("SingleItem", [1])
        self.assertEqual(caught.exception.hresult, 0x8002000E)
        library = conn.describe()
        self.assertEqual(library["library"]["name"], "ROREdiviz")

    def test_qvctl(self):
        if not ARGS.qvctl:
            self.skipTest("no qvctl given")
        base = [ARGS.qvctl, "--runtime-dir", self.runtime, "com"]

        def run(*words):
            return subprocess.run(base + list(words), capture_output=True, text=True, timeout=20)

        self.assertEqual(run("is-alive").stdout, "2024/03/03 14:05:00\n")
        self.assertEqual(run("item", "put", "ST05.X", "7.25").returncode, 0)
        self.assertEqual(run("item", "get", "ST05.X").stdout, "7.25\n")
        self.assertEqual(run("set-ignore-pos", "1").returncode, 0)
        self.assertEqual(run("set-ignore-pos", "yes").returncode, 2)
        self.assertEqual(run("link", "ST05.L").returncode, 0)
        events = subprocess.Popen(base + ["events", "ST05.E"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        try:
            conn = self.connect()
            # Publish until the events command has linked and advised.
            line = ""
            for _ in range(100):
                conn.call("TestPutValue", ["ST05.E", "42"])
                ready, _, _ = select.select([events.stdout], [], [], 0.1)
                if ready:
                    line = events.stdout.readline()
                    break
            self.assertEqual(line, "OnItemChange\t%s\tST05.E\t42\n" % APP_ID)
        finally:
            events.kill()
            events.wait(10)
            events.stdout.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--qvctl")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
