"""bench/run's table: reading saved benchmark output into rows, ratios and
target results, and the table's shape. No benchmark runs here."""

import json
import re
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "bench"))

import suite  # noqa: E402


def load(name: str) -> dict:
    return json.loads((HERE / "data" / name).read_text())


def row(name: str) -> "suite.Row":
    return next(r for r in suite.ROWS if r.name == name)


class RepeatedRunTest(unittest.TestCase):
    """Real Google Benchmark output with three repetitions and aggregates."""

    def setUp(self):
        self.doc = load("mssg_repeated.json")
        self.results = suite.Results.from_gbench(self.doc)

    def median(self, run_name: str, field: str) -> float:
        return next(b[field] for b in self.doc["benchmarks"]
                    if b["name"] == run_name + "_median")

    def test_the_median_is_the_figure(self):
        line = suite.evaluate(row("codec.decode_binary_1MiB"), self.results)
        decode = self.median("BM_DecodeBinary1MiB", "bytes_per_second")
        memcpy = self.median("BM_Memcpy1MiB", "bytes_per_second")
        self.assertAlmostEqual(line.figure, decode * 1e-9)
        self.assertAlmostEqual(line.reference, memcpy * 1e-9)
        self.assertAlmostEqual(line.ratio, decode / memcpy)
        self.assertEqual(line.status, "pass" if decode / memcpy >= 0.5 else "miss")

    def test_a_row_without_its_benchmark_is_an_error(self):
        line = suite.evaluate(row("codec.decode_event_report"), self.results)
        self.assertEqual(line.status, "error")
        self.assertIn("BM_DecodeEventReport", line.note)


class SingleRunTest(unittest.TestCase):
    """Hand-made output: one run each, counters, other time units, a failure."""

    def setUp(self):
        self.results = suite.Results.from_gbench(load("e2e_single.json"))

    def test_ratio_targets_on_both_sides_of_their_bound(self):
        hsms = row("library.hsms_round_trip_p50")  # 36 us against 9 us raw: 4x, target <= 2
        line = suite.evaluate(hsms, self.results)
        self.assertEqual((line.figure, line.reference, line.ratio), (36.0, 9.0, 4.0))
        self.assertEqual(line.status, "miss")
        cases = [("<=", 4.0, "pass"), ("<=", 3.99, "miss"), (">=", 4.0, "pass"), (">=", 4.01, "miss")]
        for op, bound, want in cases:
            with self.subTest(op=op, bound=bound):
                changed = suite.dataclasses.replace(hsms, target=(op, bound))
                self.assertEqual(suite.evaluate(changed, self.results).status, want)

    def test_a_failed_benchmark_shows_its_message(self):
        line = suite.evaluate(row("library.hsms_send_call_p50"), self.results)
        self.assertEqual(line.status, "error")
        self.assertEqual(line.note, "HSMS pair not selected")

    def test_an_optional_figure_missing_is_no_error(self):
        line = suite.evaluate(row("library.hsms_round_trip_callback_p50"), self.results)
        self.assertEqual(line.status, "not reported")

    def test_times_are_converted_to_microseconds(self):
        metric = suite.Metric("^BM_Secs1PtyRoundTrip", "time")
        self.assertAlmostEqual(self.results.value(metric), 300.0)
        rate = suite.Metric("^BM_RawTcpRoundTrip", "rate")
        self.assertAlmostEqual(self.results.value(rate), 100000.0)

    def test_a_program_not_built_fills_its_rows(self):
        line = suite.evaluate(row("converter.round_trip_p50"), None)
        self.assertEqual(line.status, "not built")
        self.assertIsNone(line.figure)


class FiguresTest(unittest.TestCase):
    """The name/value/unit JSON of the process measurements."""

    def setUp(self):
        self.results = suite.Results.from_figures(load("cli_figures.json"))

    def test_targets_on_the_figure_itself(self):
        cases = [("cli.idle_rss", 10.0, "pass"), ("cli.idle_cpu", 0.7, "miss")]
        for name, figure, status in cases:
            with self.subTest(name=name):
                line = suite.evaluate(row(name), self.results)
                self.assertAlmostEqual(line.figure, figure)
                self.assertEqual(line.status, status)

    def test_growth_under_load_against_the_start(self):
        line = suite.evaluate(row("cli.load_rss_max_64kB"), self.results)
        self.assertAlmostEqual(line.ratio, 12288 / 11264)
        self.assertEqual(line.status, "-")

    def test_a_figure_in_another_unit_is_refused(self):
        metric = suite.Metric("idle_rss", "MB")
        with self.assertRaises(LookupError):
            self.results.value(metric)


class EfficiencyTest(unittest.TestCase):
    def test_wire_time_over_transfer_time_in_percent(self):
        doc = {"benchmarks": [{
            "name": "BM_FiftySingleBlockMessages/iterations:1/manual_time",
            "run_name": "BM_FiftySingleBlockMessages/iterations:1/manual_time",
            "run_type": "iteration", "real_time": 6.4, "time_unit": "s",
            "taken_s": 6.4, "wire_s": 6.04, "efficiency_pct": 94.4}]}
        line = suite.evaluate(row("secs1.line_single_block_50x100B"), suite.Results.from_gbench(doc))
        self.assertAlmostEqual(line.ratio, 100 * 6.04 / 6.4)
        self.assertEqual(line.status, "pass")
        self.assertEqual(suite.table_cells(line)[4], "94.4 %")


class TableTest(unittest.TestCase):
    def test_every_line_has_the_same_columns_and_width(self):
        results = suite.Results.from_gbench(load("e2e_single.json"))
        lines = [suite.evaluate(r, results if r.program == "bench_e2e" else None)
                 for r in suite.ROWS]
        text = suite.render_table(lines)
        rows = text.splitlines()
        self.assertEqual(len(rows), len(suite.ROWS) + 2)
        self.assertEqual(len({len(r) for r in rows}), 1)
        for r in rows:
            self.assertEqual(r.count("|"), len(suite.HEADERS) + 1)
        self.assertRegex(text, r"library\.hsms_round_trip_p50 +\| +36\.0 \| us .*\| +4\.00x \| <= 2x +\| miss")

    def test_filter_names_only_the_needed_benchmarks(self):
        program = suite.PROGRAMS["bench_secs1"]
        rows = [r for r in suite.ROWS if r.program == "bench_secs1"]
        full = suite.gbench_filter(rows, program, quick=False)
        quick = suite.gbench_filter(rows, program, quick=True)
        self.assertTrue(re.search(full, "BM_OneMessage100000Bytes/iterations:1/manual_time"))
        self.assertFalse(re.search(quick, "BM_OneMessage100000Bytes/iterations:1/manual_time"))
        self.assertTrue(re.search(quick, "BM_FiftySingleBlockMessages"))

    def test_only_selects_by_row_or_program(self):
        self.assertTrue(all(r.name.startswith("codec.") for r in suite.select_rows("^codec")))
        self.assertEqual({r.program for r in suite.select_rows("bench_e2e")}, {"bench_e2e"})
        self.assertEqual(suite.select_rows("no-such-row"), [])


class SourcesTest(unittest.TestCase):
    """Every row names a benchmark and a figure that its program's sources define,
    so a renamed benchmark shows here rather than as an error in a long run."""

    def sources_of(self, target: str) -> str:
        bench = HERE.parent.parent / "bench"
        for lists in bench.glob("*/CMakeLists.txt"):
            if re.search(rf"\b{re.escape(target)}\b", lists.read_text()):
                return "".join(f.read_text() for f in sorted(lists.parent.glob("*.cpp")))
        self.fail(f"no CMakeLists.txt in bench/ builds {target}")

    def test_rows_match_the_benchmark_sources(self):
        builtin = {"time", "rate", "items_per_second", "bytes_per_second"}
        for r in suite.ROWS:
            script = suite.PROGRAMS[r.program].script
            if script:
                # A script builds its figure names at run time: its file must exist.
                self.assertTrue((HERE.parent.parent / script).is_file(), f"no {script} for {r.name}")
                continue
            text = self.sources_of(r.program)
            for m in (r.figure, r.reference):
                if m is None:
                    continue
                with self.subTest(row=r.name, bench=m.bench):
                    if suite.PROGRAMS[r.program].kind == "gbench":
                        name = m.bench.lstrip("^").split("/")[0].rstrip("$")
                        self.assertTrue(re.search(rf"BENCHMARK\({name}\)", text),
                                        f"no BENCHMARK({name}) in the sources of {r.program}")
                        if m.field not in builtin and not r.optional:
                            self.assertTrue(f'"{m.field}"' in text,
                                            f'no "{m.field}" in the sources of {r.program}')
                    else:
                        self.assertTrue(f'"{m.bench}"' in text,
                                        f'no "{m.bench}" in the sources of {r.program}')


if __name__ == "__main__":
    unittest.main()
