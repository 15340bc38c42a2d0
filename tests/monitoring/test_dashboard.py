"""The shipped Grafana dashboard: the shape Grafana's dashboard schema asks
for, one repeated row per line, and only metrics the converter exposes (its
names are taken from the exposition code, so a renamed metric fails here)."""
import json
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DASHBOARD = os.path.join(ROOT, "monitoring", "brevonix-dashboard.json")
RULES = os.path.join(ROOT, "monitoring", "brevonix-rules.yml")
EXPOSITION = os.path.join(ROOT, "converter", "ops", "metrics_text.cpp")
PANEL_TYPES = {"row", "timeseries", "state-timeline", "stat", "gauge", "table", "bargauge"}


def exposed_metrics():
    with open(EXPOSITION, encoding="utf-8") as f:
        text = f.read()
    return set(re.findall(r'Family\("([a-z0-9_:]+)"', text))


def used_metrics(text):
    names = set(re.findall(r"\b((?:brevonix|process)_[a-z0-9_]+)", text))
    # Histogram series carry the family's name with a suffix.
    return {re.sub(r"_(bucket|sum|count)$", "", n) for n in names}


class Dashboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DASHBOARD, encoding="utf-8") as f:
            cls.d = json.load(f)

    def test_top_level_shape(self):
        d = self.d
        for key, kind in [("title", str), ("uid", str), ("schemaVersion", int), ("panels", list),
                          ("templating", dict), ("time", dict), ("tags", list)]:
            with self.subTest(key=key):
                self.assertIsInstance(d.get(key), kind)
        self.assertGreaterEqual(d["schemaVersion"], 36)
        self.assertLessEqual(len(d["uid"]), 40)
        self.assertIn("from", d["time"])
        self.assertIn("to", d["time"])
        names = [v["name"] for v in d["templating"]["list"]]
        self.assertEqual(names, ["datasource", "line"])

    def test_panels_fit_the_grid_and_query_prometheus(self):
        ids = set()
        for p in self.d["panels"]:
            with self.subTest(panel=p.get("title")):
                self.assertIsInstance(p["id"], int)
                self.assertNotIn(p["id"], ids)
                ids.add(p["id"])
                self.assertIn(p["type"], PANEL_TYPES)
                g = p["gridPos"]
                for k in ("h", "w", "x", "y"):
                    self.assertIsInstance(g[k], int)
                self.assertGreater(g["w"], 0)
                self.assertLessEqual(g["x"] + g["w"], 24)
                if p["type"] == "row":
                    self.assertEqual(p.get("repeat"), "line")
                    continue
                refs = [t["refId"] for t in p["targets"]]
                self.assertEqual(len(refs), len(set(refs)))
                for t in p["targets"]:
                    self.assertTrue(t["expr"].strip())
                    self.assertIn('line="$line"', t["expr"])
                    self.assertEqual(t["datasource"]["type"], "prometheus")

    def test_one_row_per_line(self):
        rows = [p for p in self.d["panels"] if p["type"] == "row"]
        self.assertEqual(len(rows), 1)
        line = self.d["templating"]["list"][1]
        self.assertTrue(line["multi"] and line["includeAll"])
        self.assertIn("brevonix_build_info", line["definition"])

    def test_only_exposed_metrics(self):
        exposed = exposed_metrics()
        self.assertIn("brevonix_link_up", exposed)
        for name, path in [("dashboard", DASHBOARD), ("rules", RULES)]:
            with open(path, encoding="utf-8") as f:
                used = used_metrics(f.read())
            with self.subTest(file=name):
                self.assertTrue(used)
                self.assertEqual(used - exposed, set())


if __name__ == "__main__":
    unittest.main()
