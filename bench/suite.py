#!/usr/bin/env python3
"""Runs every benchmark program of a build and prints one table.

Each row is one figure: its value, the reference figure it is compared with
(measured in the same run, usually by the same program), the ratio of the two,
the target where there is one, and whether the target holds. The table goes to
the terminal and, with the machine's facts, to a Markdown file.

bench/run builds the programs first; this script only runs and reads them.
"""

from __future__ import annotations

import argparse
import dataclasses
import datetime
import json
import os
import platform
import re
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Optional

ROOT = Path(__file__).resolve().parent.parent


# --------------------------------------------------------------------------
# Programs and rows
# --------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Program:
    """A benchmark program of the build and how to run it."""
    target: str
    kind: str = "gbench"  # "gbench": Google Benchmark JSON; "figures": name/value/unit JSON
    full_args: tuple[str, ...] = ("--benchmark_repetitions=5",)
    quick_args: tuple[str, ...] = ("--benchmark_min_time=0.05",)
    timeout_s: int = 300
    # Benchmarks left out of a --quick run (Google Benchmark names, regex).
    quick_skip: Optional[str] = None
    # A script of the tree (relative to the root) run with --no-build --build-dir,
    # and the build targets it needs.
    script: str = ""
    needs: tuple[str, ...] = ()


@dataclasses.dataclass(frozen=True)
class Metric:
    """One number of one benchmark: `bench` is a regex on the run name."""
    bench: str
    field: str  # "time", "items_per_second", "bytes_per_second" or a counter name
    scale: float = 1.0


@dataclasses.dataclass(frozen=True)
class Row:
    name: str
    program: str
    figure: Metric
    unit: str
    reference: Optional[Metric] = None
    ref_name: str = ""
    # "fig/ref": ratio = figure / reference; "ref/fig": reference / figure.
    ratio: str = "fig/ref"
    ratio_unit: str = "x"  # "x" or "%"
    target: Optional[tuple[str, float]] = None  # (">=" or "<=" or "<", bound) on the ratio
    target_on_figure: bool = False  # the target bounds the figure, not the ratio
    optional: bool = False  # a figure that older builds of its program do not report


G = 1e-9
M = 1e-6
REPS3 = ("--benchmark_repetitions=3",)
ONCE = ()

PROGRAMS: dict[str, Program] = {p.target: p for p in [
    Program("bench_mssg"),
    Program("bench_trace"),
    Program("bench_queue"),
    Program("bench_hsmsframe"),
    Program("bench_comm_api", full_args=REPS3),
    # Fixed iteration counts: repetitions only.
    Program("bench_e2e", full_args=REPS3, quick_args=ONCE),
    Program("bench_secs1", full_args=ONCE, quick_args=ONCE, timeout_s=400,
            quick_skip="BM_OneMessage100000Bytes"),
    Program("bench_converter", full_args=REPS3, quick_args=ONCE),
    Program("bench_cli_resources", kind="figures",
            full_args=("--idle-seconds", "20", "--load-seconds", "20"),
            quick_args=("--idle-seconds", "2", "--load-seconds", "2"), timeout_s=180),
    # Seconds per repetition: one run is enough for a figure without a target.
    Program("bench_frontend_panes", full_args=ONCE, quick_args=ONCE),
    # Six converter runs of a few seconds each (desktop ones only when built).
    Program("bench_display_relay", kind="figures", full_args=("--seconds", "5"),
            quick_args=("--seconds", "1"), timeout_s=300),
    # Many converter processes at once, each on its own 9600-baud line (scripts/soak --bench).
    Program("soak_lines", kind="figures", script="scripts/soak",
            needs=("brevonix-cli", "line-emulator", "soak-peer"),
            full_args=("--bench", "1,8,32,64", "--bench-seconds", "60"),
            quick_args=("--bench", "1,8", "--bench-seconds", "15"), timeout_s=1800),
]}


def _t(bench: str) -> Metric:
    """Round-trip or call time of a benchmark in microseconds (wall clock)."""
    return Metric(bench, "time")


def _c(bench: str, counter: str, scale: float = 1.0) -> Metric:
    return Metric(bench, counter, scale)


RAW_ONE_CORE = "^BM_RawTcpRoundTrip/scheduler:0"
RAW_SCHEDULER = "^BM_RawTcpRoundTrip/scheduler:1"


ROWS: list[Row] = [
    # SECS-II codec against memcpy of the same bytes.
    Row("codec.encode_event_report", "bench_mssg", _c("^BM_EncodeEventReport$", "bytes_per_second", M),
        "MB/s", _c("^BM_MemcpyEventReport$", "bytes_per_second", M), "memcpy 173 B"),
    Row("codec.decode_event_report", "bench_mssg", _c("^BM_DecodeEventReport$", "bytes_per_second", M),
        "MB/s", _c("^BM_MemcpyEventReport$", "bytes_per_second", M), "memcpy 173 B"),
    Row("codec.encode_items", "bench_mssg", _c("^BM_EncodeEventReport$", "items_per_second", M),
        "M items/s"),
    Row("codec.decode_items", "bench_mssg", _c("^BM_DecodeEventReport$", "items_per_second", M),
        "M items/s"),
    Row("codec.encode_binary_1MiB", "bench_mssg", _c("^BM_EncodeBinary1MiB$", "bytes_per_second", G),
        "GB/s", _c("^BM_Memcpy1MiB$", "bytes_per_second", G), "memcpy 1 MiB"),
    Row("codec.decode_binary_1MiB", "bench_mssg", _c("^BM_DecodeBinary1MiB$", "bytes_per_second", G),
        "GB/s", _c("^BM_Memcpy1MiB$", "bytes_per_second", G), "memcpy 1 MiB", target=(">=", 0.5)),
    # Trace writer: records per second, wall clock.
    Row("trace.write_1_thread", "bench_trace", _c("^BM_TraceWrite/.*threads:1$", "rate"),
        "records/s"),
    Row("trace.write_4_threads", "bench_trace", _c("^BM_TraceWrite/.*threads:4$", "items_per_second"),
        "records/s", _c("^BM_TraceWrite/.*threads:1$", "rate"), "1 thread"),
    Row("trace.filtered_out", "bench_trace", _c("^BM_TraceFilteredOut$", "rate", M), "M records/s",
        _c("^BM_TraceWrite/.*threads:1$", "rate", M), "written record"),
    # Queues.
    Row("queue.put_get_pairs", "bench_queue", _c("^BM_PutGetPairs", "items_per_second", M),
        "M pairs/s"),
    Row("queue.wake_delay", "bench_queue", _c("^BM_WakeDelay", "median_wake_us"), "us"),
    # HSMS framing against raw TCP ping-pong of the same frames.
    Row("hsms_frame.round_trip_header", "bench_hsmsframe", _t("^FrameRoundTrip/0/"), "us",
        _t("^RawRoundTrip/0/"), "raw TCP"),
    Row("hsms_frame.round_trip_10kB", "bench_hsmsframe", _t("^FrameRoundTrip/10240/"), "us",
        _t("^RawRoundTrip/10240/"), "raw TCP"),
    # Library interface with a stand-in engine.
    Row("api.send_waits_result", "bench_comm_api", _t("^BM_SendWaitsForResult"), "us"),
    Row("api.receive_callback", "bench_comm_api", _t("^BM_ReceiveCallbackDelivery"), "us"),
    # Two library connections against each other.
    # The raw reference is placed by the scheduler, as the library's threads are;
    # the one-core ping-pong beside it shows what that placement costs.
    Row("library.hsms_round_trip_p50", "bench_e2e", _c("^BM_HsmsRoundTrip", "p50_us"), "us",
        _c(RAW_SCHEDULER, "p50_us"), "raw TCP p50, same placement", target=("<=", 2)),
    Row("library.hsms_round_trip_callback_p50", "bench_e2e", _c("^BM_HsmsRoundTrip", "cb_p50_us"),
        "us", _c(RAW_SCHEDULER, "p50_us"), "raw TCP p50, same placement", optional=True),
    Row("library.hsms_round_trip_p99", "bench_e2e", _c("^BM_HsmsRoundTrip", "p99_us"), "us",
        _c(RAW_SCHEDULER, "p99_us"), "raw TCP p99, same placement"),
    Row("library.raw_tcp_same_placement_p50", "bench_e2e", _c(RAW_SCHEDULER, "p50_us"), "us",
        _c(RAW_ONE_CORE, "p50_us"), "raw TCP p50, one core"),
    # A send without W-bit in mode 0: the call returns once the record is queued.
    Row("library.hsms_send_call_p50", "bench_e2e", _c("^BM_HsmsSendResult", "p50_us"), "us"),
    Row("library.secs1_pty_round_trip_p50", "bench_e2e", _c("^BM_Secs1PtyRoundTrip", "p50_us"), "us",
        _c(RAW_SCHEDULER, "p50_us"), "raw TCP p50, same placement"),
    # SECS-I at 9600 baud 8N1: transfer time against the protocol's wire time.
    Row("secs1.line_multi_block_100000B", "bench_secs1", _c("^BM_OneMessage100000Bytes", "taken_s"),
        "s", _c("^BM_OneMessage100000Bytes", "wire_s"), "wire time", ratio="ref/fig",
        ratio_unit="%", target=(">=", 97)),
    Row("secs1.line_single_block_50x100B", "bench_secs1",
        _c("^BM_FiftySingleBlockMessages", "taken_s"), "s",
        _c("^BM_FiftySingleBlockMessages", "wire_s"), "wire time", ratio="ref/fig",
        ratio_unit="%", target=(">=", 90)),
    # The converter: HSMS host -> converter -> SECS-I over TCP equipment -> back.
    # Its floor: the same wire exchanges between three plain threads (raw relay chain).
    Row("converter.round_trip_p50", "bench_converter",
        _c("^BM_ConverterRoundTrip/traces_off:0", "p50_us"), "us",
        _c("^BM_RawRelayChain/", "p50_us"), "raw chain p50", target=("<=", 2)),
    Row("converter.round_trip_p99", "bench_converter",
        _c("^BM_ConverterRoundTrip/traces_off:0", "p99_us"), "us",
        _c("^BM_RawRelayChain/", "p99_us"), "raw chain p99"),
    Row("converter.round_trip_p50_raw_tcp", "bench_converter",
        _c("^BM_ConverterRoundTrip/traces_off:0", "p50_us"), "us",
        _c("^BM_ConverterRoundTrip/traces_off:0", "raw_p50_us"), "raw TCP p50, one core"),
    Row("converter.raw_chain_p50", "bench_converter", _c("^BM_RawRelayChain/", "p50_us"), "us",
        _c("^BM_ConverterRoundTrip/traces_off:0", "raw_p50_us"), "raw TCP p50, one core"),
    Row("converter.round_trip_p50_trace_off", "bench_converter",
        _c("^BM_ConverterRoundTrip/traces_off:1", "p50_us"), "us",
        _c("^BM_ConverterRoundTrip/traces_off:1", "raw_p50_us"), "raw TCP p50"),
    Row("converter.round_trip_p50_metrics_scraped", "bench_converter",
        _c("^BM_ConverterRoundTripScraped/scraped:1", "p50_us"), "us",
        _c("^BM_ConverterRoundTripScraped/scraped:0", "p50_us"), "endpoint off"),
    Row("converter.round_trip_p99_metrics_scraped", "bench_converter",
        _c("^BM_ConverterRoundTripScraped/scraped:1", "p99_us"), "us",
        _c("^BM_ConverterRoundTripScraped/scraped:0", "p99_us"), "endpoint off"),
    # Five live-page streams following every line (list and dump made for
    # them) beside none, the endpoint on in both.
    Row("converter.round_trip_p50_live_viewers", "bench_converter",
        _c("^BM_ConverterRoundTripViewers/viewers:5", "p50_us"), "us",
        _c("^BM_ConverterRoundTripViewers/viewers:0", "p50_us"), "no viewer",
        target=("<=", 1.1)),
    Row("converter.round_trip_p99_live_viewers", "bench_converter",
        _c("^BM_ConverterRoundTripViewers/viewers:5", "p99_us"), "us",
        _c("^BM_ConverterRoundTripViewers/viewers:0", "p99_us"), "no viewer"),
    Row("converter.throughput_64kB", "bench_converter",
        _c("^BM_ConverterThroughput64k/traces_off:0", "msgs_per_s"), "msgs/s"),
    Row("converter.throughput_64kB_MB", "bench_converter",
        _c("^BM_ConverterThroughput64k/traces_off:0", "MB_per_s"), "MB/s",
        _c("^BM_RawRelayChain64k/", "MB_per_s"), "raw chain", target=(">=", 0.5)),
    Row("converter.raw_chain_64kB_MB", "bench_converter",
        _c("^BM_RawRelayChain64k/", "MB_per_s"), "MB/s"),
    Row("converter.throughput_64kB_trace_off", "bench_converter",
        _c("^BM_ConverterThroughput64k/traces_off:1", "MB_per_s"), "MB/s"),
    # 16 transactions in flight (S1F3 W / S1F4): against the raw relay chain
    # with 16 in flight (the rate the half-duplex SECS-I line allows), and
    # against the converter's own rate one at a time.
    Row("converter.pipelined_16_msgs", "bench_converter",
        _c("^BM_ConverterPipelined/window:16/", "msgs_per_s"), "msgs/s",
        _c("^BM_RawRelayChainPipelined/window:16/", "msgs_per_s"), "raw chain, 16 in flight",
        target=(">=", 0.5)),
    Row("converter.pipelined_16_vs_sequential", "bench_converter",
        _c("^BM_ConverterPipelined/window:16/", "msgs_per_s"), "msgs/s",
        _c("^BM_ConverterPipelined/window:1/", "msgs_per_s"), "sequential", target=(">=", 5)),
    Row("converter.raw_chain_pipelined_16_msgs", "bench_converter",
        _c("^BM_RawRelayChainPipelined/window:16/", "msgs_per_s"), "msgs/s",
        _c("^BM_RawRelayChainPipelined/window:1/", "msgs_per_s"), "raw chain, sequential"),
    # brevonix-cli as a process.
    Row("cli.idle_rss", "bench_cli_resources", _c("idle_rss", "kB", 1 / 1024), "MB",
        target=("<", 20), target_on_figure=True),
    Row("cli.idle_cpu", "bench_cli_resources", _c("idle_cpu", "%"), "% core",
        target=("<", 0.5), target_on_figure=True),
    Row("cli.load_rss_max_64kB", "bench_cli_resources", _c("load_rss_max", "kB", 1 / 1024), "MB",
        _c("load_rss_start", "kB", 1 / 1024), "RSS at load start"),
    Row("cli.load_rss_end_64kB", "bench_cli_resources", _c("load_rss_end", "kB", 1 / 1024), "MB",
        _c("load_rss_start", "kB", 1 / 1024), "RSS at load start"),
    Row("cli.load_throughput_64kB", "bench_cli_resources", _c("load_MB_per_s", "MB/s"), "MB/s"),
    Row("cli.stop_time", "bench_cli_resources", _c("stop_time", "ms"), "ms"),
    # The relay's time per hop at 200 messages/s with the trace display on,
    # against the same run with it off (brevonix-cli; the desktop program under Xvfb).
    # A bay of lines: K converters, each with its equipment behind a 9600-baud
    # line and its host; idle (Linktest only), then one primary per second per line.
    *[r for k in (1, 8, 32, 64) for r in (
        Row(f"lines.{k}_idle_cpu_per_line", "soak_lines", _c(f"^lines.{k}_idle_cpu_per_line$", "%"),
            "% core", _c("^lines.1_idle_cpu_per_line$", "%"), "one line alone"),
        Row(f"lines.{k}_idle_rss_per_line", "soak_lines",
            _c(f"^lines.{k}_idle_rss_max$", "kB", 1 / 1024), "MB",
            _c("^lines.1_idle_rss_max$", "kB", 1 / 1024), "one line alone",
            target=("<", 16) if k == 64 else None, target_on_figure=True),
        Row(f"lines.{k}_round_trip_p99", "soak_lines", _c(f"^lines.{k}_round_trip_p99$", "ms"),
            "ms", _c("^lines.1_round_trip_p99$", "ms"), "one line alone",
            target=("<=", 2) if k == 64 else None),
    )],
    Row("lines.64_idle_cpu_total", "soak_lines", _c("^lines.64_idle_cpu_total$", "%"), "% core",
        _c("^lines.1_idle_cpu_total$", "%"), "one line alone", target=("<", 10),
        target_on_figure=True),
    Row("lines.wire_floor_p99", "soak_lines", _c("^lines.1_wire_floor_p99$", "ms"), "ms"),
    Row("lines.1_round_trip_p50", "soak_lines", _c("^lines.1_round_trip_p50$", "ms"), "ms"),
    Row("lines.64_round_trip_p50", "soak_lines", _c("^lines.64_round_trip_p50$", "ms"), "ms",
        _c("^lines.1_round_trip_p50$", "ms"), "one line alone"),
    Row("display.cli_list_hop_p50", "bench_display_relay", _c("cli_list_hop_p50", "us"), "us",
        _c("cli_off_hop_p50", "us"), "display off", target=("<=", 1.1)),
    Row("display.cli_hex_hop_p50", "bench_display_relay", _c("cli_hex_hop_p50", "us"), "us",
        _c("cli_off_hop_p50", "us"), "display off", target=("<=", 1.1)),
    Row("display.cli_list_hop_p99", "bench_display_relay", _c("cli_list_hop_p99", "us"), "us",
        _c("cli_off_hop_p99", "us"), "display off"),
    Row("display.desktop_list_hop_p50", "bench_display_relay", _c("desktop_list_hop_p50", "us"),
        "us", _c("desktop_off_hop_p50", "us"), "display off", target=("<=", 1.1), optional=True),
    Row("display.desktop_hex_hop_p50", "bench_display_relay", _c("desktop_hex_hop_p50", "us"),
        "us", _c("desktop_off_hop_p50", "us"), "display off", target=("<=", 1.1), optional=True),
    Row("display.desktop_list_hop_p99", "bench_display_relay", _c("desktop_list_hop_p99", "us"),
        "us", _c("desktop_off_hop_p99", "us"), "display off", optional=True),
    # Desktop panes (built only with the desktop program).
    Row("frontend.print_burst", "bench_frontend_panes",
        _c("^BM_PrintBurst/1/5000", "items_per_second"), "lines/s"),
    Row("frontend.print_burst_worst_gap", "bench_frontend_panes",
        _c("^BM_PrintBurst/1/5000", "worst_gap_ms"), "ms"),
]


# --------------------------------------------------------------------------
# Reading results
# --------------------------------------------------------------------------

class Results:
    """The results of one program: run name -> entry (median when repeated)."""

    def __init__(self, entries: dict[str, dict]):
        self.entries = entries

    @staticmethod
    def from_gbench(doc: dict) -> "Results":
        entries: dict[str, dict] = {}
        for b in doc.get("benchmarks", []):
            name = b.get("run_name", b.get("name", ""))
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    entries[name] = b  # a median always wins over a single run
            elif name not in entries or b.get("error_occurred"):
                entries[name] = b
        return Results(entries)

    @staticmethod
    def from_figures(doc: dict) -> "Results":
        entries = {f["name"]: {"value": f["value"], "unit": f["unit"]}
                   for f in doc.get("figures", [])}
        return Results(entries)

    def find(self, pattern: str) -> Optional[dict]:
        rx = re.compile(pattern)
        for name, entry in self.entries.items():
            if rx.search(name):
                return entry
        return None

    def value(self, metric: Metric) -> float:
        """The metric's value; raises LookupError with a reason when missing."""
        entry = self.find(metric.bench)
        if entry is None:
            raise LookupError(f"no result for {metric.bench}")
        if entry.get("error_occurred"):
            raise LookupError(entry.get("error_message", "benchmark failed"))
        if "value" in entry:  # a figures entry: the unit must be the one expected
            if entry["unit"] != metric.field:
                raise LookupError(f"{metric.bench} in {entry['unit']}, not {metric.field}")
            return float(entry["value"]) * metric.scale
        if metric.field in ("time", "rate"):
            ns = float(entry["real_time"]) * _NS_PER[entry.get("time_unit", "ns")]
            if ns <= 0:
                raise LookupError(f"zero time for {metric.bench}")
            value = ns / 1000.0 if metric.field == "time" else 1e9 / ns
            return value * metric.scale
        if metric.field not in entry:
            raise LookupError(f"{metric.bench} has no {metric.field}")
        return float(entry[metric.field]) * metric.scale


_NS_PER = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


@dataclasses.dataclass
class Line:
    """One evaluated row of the table."""
    row: Row
    figure: Optional[float] = None
    reference: Optional[float] = None
    ratio: Optional[float] = None
    status: str = "-"  # pass, miss, -, not built, not reported, error, skipped (--quick)
    note: str = ""


def evaluate(row: Row, results: Optional[Results], absent: str = "") -> Line:
    """Computes one row from its program's results, or marks why it has none."""
    line = Line(row)
    if results is None:
        line.status = absent or "not built"
        return line
    try:
        line.figure = results.value(row.figure)
        if row.reference is not None:
            line.reference = results.value(row.reference)
    except LookupError as e:
        line.status, line.note = ("not reported" if row.optional else "error"), str(e)
        return line
    if line.reference is not None:
        num, den = ((line.figure, line.reference) if row.ratio == "fig/ref"
                    else (line.reference, line.figure))
        if den > 0:
            line.ratio = num / den * (100.0 if row.ratio_unit == "%" else 1.0)
    if row.target is not None:
        checked = line.figure if row.target_on_figure else line.ratio
        if checked is None:
            line.status = "error"
            line.note = "no ratio"
        else:
            line.status = "pass" if _holds(checked, row.target) else "miss"
    return line


def _holds(value: float, target: tuple[str, float]) -> bool:
    op, bound = target
    return {">=": value >= bound, "<=": value <= bound, "<": value < bound, ">": value > bound}[op]


# --------------------------------------------------------------------------
# Formatting
# --------------------------------------------------------------------------

def fmt(value: Optional[float]) -> str:
    """Three significant digits, no exponent for the usual magnitudes."""
    if value is None:
        return "-"
    a = abs(value)
    if a == 0:
        return "0"
    if a >= 1e7:
        return f"{value:.3g}"
    if a >= 100:
        return f"{value:,.0f}"
    if a >= 10:
        return f"{value:.1f}"
    if a >= 1:
        return f"{value:.2f}"
    return f"{value:.3g}"


def table_cells(line: Line) -> list[str]:
    row = line.row
    ref = "-"
    if row.reference is not None:
        ref = f"{fmt(line.reference)} {row.unit} ({row.ref_name})" if line.reference is not None \
            else f"- ({row.ref_name})"
    ratio = "-"
    if line.ratio is not None:
        ratio = f"{line.ratio:.1f} %" if row.ratio_unit == "%" else f"{fmt(line.ratio)}x"
    target = "-"
    if row.target is not None:
        op, bound = row.target
        unit = row.unit if row.target_on_figure else ("%" if row.ratio_unit == "%" else "x")
        target = f"{op} {bound:g}{'' if unit == 'x' else ' '}{unit}"
    return [row.name, fmt(line.figure), row.unit, ref, ratio, target, line.status]


HEADERS = ["name", "figure", "unit", "reference (same run)", "ratio", "target", "result"]


def render_table(lines: list[Line]) -> str:
    cells = [HEADERS] + [table_cells(l) for l in lines]
    widths = [max(len(r[i]) for r in cells) for i in range(len(HEADERS))]
    right = {1, 4}

    def row_text(r: list[str]) -> str:
        parts = [c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))]
        return "| " + " | ".join(parts) + " |"

    sep = "|" + "|".join(("-" * (w + 1) + ":" if i in right else "-" * (w + 2))
                         for i, w in enumerate(widths)) + "|"
    return "\n".join([row_text(cells[0]), sep] + [row_text(r) for r in cells[1:]])


# --------------------------------------------------------------------------
# Running programs
# --------------------------------------------------------------------------

def find_program(build: Path, target: str) -> Optional[Path]:
    for candidate in sorted(build.glob(f"bench/*/{target}")):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    return None


def find_built(build: Path, target: str) -> bool:
    """A program of the build outside bench/ (what a script needs)."""
    return any(p.is_file() and os.access(p, os.X_OK) for p in build.glob(f"*/*/{target}")) or \
        any(p.is_file() and os.access(p, os.X_OK) for p in build.glob(f"*/{target}"))


def gbench_filter(rows: list[Row], program: Program, quick: bool) -> Optional[str]:
    """A --benchmark_filter naming only what the selected rows need."""
    names = set()
    for r in rows:
        for m in (r.figure, r.reference):
            if m is not None:
                names.add(m.bench.lstrip("^").split("/")[0].rstrip("$"))
    if quick and program.quick_skip:
        names.discard(program.quick_skip)
    if not names:
        return None
    return "^(" + "|".join(sorted(names)) + ")(/|$)"


def run_program(program: Program, path: Path, rows: list[Row], quick: bool, out_dir: Path,
                log: Callable[[str], None], build: Path = Path()) -> tuple[Optional[Results], str]:
    """Runs one program; its results, or None and why."""
    out_dir.mkdir(parents=True, exist_ok=True)
    args = [str(path)] + list(program.quick_args if quick else program.full_args)
    if program.script:
        args += ["--no-build", "--build-dir", str(build), "--out", str(out_dir / program.target)]
    json_path = out_dir / f"{program.target}.json"
    json_path.unlink(missing_ok=True)  # never read an earlier run's figures
    if program.kind == "gbench":
        flt = gbench_filter(rows, program, quick)
        if flt is None:
            return None, "skipped"
        args += [f"--benchmark_filter={flt}", f"--benchmark_out={json_path}",
                 "--benchmark_out_format=json"]
    else:
        args += ["--json"]
    log(f"running {program.target} ...")
    start = time.monotonic()
    try:
        with open(out_dir / f"{program.target}.log", "w") as console:
            proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=console, text=True,
                                  timeout=program.timeout_s, cwd=path.parent)
            console.write(proc.stdout)
    except subprocess.TimeoutExpired:
        return None, f"timed out after {program.timeout_s} s"
    log(f"  {program.target}: {time.monotonic() - start:.0f} s, exit {proc.returncode}")
    exit_note = "" if proc.returncode == 0 else (
        f"{program.target} exited with code {proc.returncode}" if proc.returncode > 0
        else f"{program.target} ended by signal {-proc.returncode}") + \
        f" (see {_shown(out_dir / (program.target + '.log'))})"
    try:
        if program.kind == "gbench":
            doc = json.loads(json_path.read_text())
            return Results.from_gbench(doc), exit_note
        return Results.from_figures(json.loads(proc.stdout)), exit_note
    except (OSError, ValueError, KeyError) as e:
        return None, f"no readable output: {exit_note or e}"


def _shown(path: Path) -> str:
    """A path as the results file shows it: relative to the repository when inside it."""
    try:
        return str(path.relative_to(ROOT))
    except ValueError:
        return str(path)


def select_rows(pattern: Optional[str]) -> list[Row]:
    if not pattern:
        return list(ROWS)
    rx = re.compile(pattern)
    return [r for r in ROWS if rx.search(r.name) or rx.search(r.program)]


# --------------------------------------------------------------------------
# Machine facts and the report file
# --------------------------------------------------------------------------

def cpu_model() -> str:
    try:
        for text in Path("/proc/cpuinfo").read_text().splitlines():
            if text.startswith("model name"):
                return text.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def memory_total() -> str:
    try:
        for text in Path("/proc/meminfo").read_text().splitlines():
            if text.startswith("MemTotal:"):
                return f"{int(text.split()[1]) / 1024 / 1024:.1f} GiB"
    except (OSError, ValueError):
        pass
    return "unknown"


def load_average() -> str:
    try:
        return " ".join(f"{x:.2f}" for x in os.getloadavg())
    except OSError:
        return "unknown"


def source_revision() -> str:
    try:
        rev = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                             capture_output=True, text=True, timeout=10).stdout.strip()
        dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, timeout=10).stdout.strip()
        return (rev or "unknown") + (" with local changes" if dirty else "")
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def build_type(build: Path) -> str:
    try:
        for text in (build / "CMakeCache.txt").read_text().splitlines():
            if text.startswith("CMAKE_BUILD_TYPE:"):
                return text.split("=", 1)[1] or "RelWithDebInfo (the project's default)"
    except OSError:
        pass
    return "unknown"


def report(lines: list[Line], facts: dict[str, str]) -> str:
    out = ["# Benchmark results", ""]
    out += [f"- {k}: {v}" for k, v in facts.items()]
    out += ["", render_table(lines), ""]
    notes = list(dict.fromkeys(f"- {l.row.program}: {l.note}" for l in lines if l.note))
    if notes:
        out += ["Notes:", ""] + notes + [""]
    out += ["Ratios compare figures measured in the same run; see docs/PERFORMANCE.md for how",
            "each figure is measured, its physical floor and what limits it.", ""]
    return "\n".join(out)


# --------------------------------------------------------------------------
# Main
# --------------------------------------------------------------------------

def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(
        prog="bench/run",
        description="Runs every benchmark of the project and prints one table.")
    p.add_argument("--quick", action="store_true",
                   help="short runs without repetitions, for a smoke run (figures are rough)")
    p.add_argument("--only", metavar="PATTERN",
                   help="only rows whose name or program matches this regular expression")
    p.add_argument("--no-build", action="store_true", help="use the programs as they are built")
    p.add_argument("--build-dir", default=str(ROOT / "build-bench"), help="build folder")
    p.add_argument("--out", help="Markdown file for the table (default: bench/results/latest.md "
                                 "for a full run, <build>/bench-results/latest.md otherwise)")
    p.add_argument("--list-targets", action="store_true",
                   help="print the build targets the table needs and stop")
    return p.parse_args(argv)


def main(argv: list[str]) -> int:
    args = parse_args(argv)
    if args.list_targets:
        print("\n".join(t for target, p in PROGRAMS.items()
                        for t in (p.needs if p.script else (target,))))
        return 0
    rows = select_rows(args.only)
    if not rows:
        print(f"bench/run: no row matches {args.only!r}", file=sys.stderr)
        return 2
    build = Path(args.build_dir).resolve()
    partial = args.quick or bool(args.only)
    out_file = Path(args.out) if args.out else (
        build / "bench-results" / "latest.md" if partial else ROOT / "bench" / "results" / "latest.md")
    raw_dir = build / "bench-results"

    def log(text: str) -> None:
        print(text, file=sys.stderr, flush=True)

    facts = {
        "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
        "machine": f"{os.cpu_count()} cores, {cpu_model()}, {memory_total()} memory, "
                   f"{platform.system()} {platform.release()}",
        "load average at start (1, 5, 15 min)": load_average(),
        "build": f"{build_type(build)}, source {source_revision()}",
        "mode": ("quick" if args.quick else "full") + (f", only {args.only!r}" if args.only else ""),
    }
    started = time.monotonic()
    lines: list[Line] = []
    for target, program in PROGRAMS.items():
        wanted = [r for r in rows if r.program == target]
        if not wanted:
            continue
        path = ROOT / program.script if program.script else find_program(build, target)
        if program.script and not all(find_built(build, t) for t in program.needs):
            path = None
        if path is None:
            lines += [evaluate(r, None, "not built") for r in wanted]
            continue
        results, why = run_program(program, path, wanted, args.quick, raw_dir, log, build)
        for r in wanted:
            if args.quick and program.quick_skip and re.search(program.quick_skip, r.figure.bench):
                lines.append(evaluate(r, None, "skipped (--quick)"))
            elif results is None:
                line = evaluate(r, None, "error")
                line.note = why
                lines.append(line)
            else:
                line = evaluate(r, results)
                line.note = line.note or why  # results read, but the program failed after them
                lines.append(line)
    facts["load average at end"] = load_average()
    facts["duration"] = f"{time.monotonic() - started:.0f} s"

    print(render_table(lines))
    out_file.parent.mkdir(parents=True, exist_ok=True)
    out_file.write_text(report(lines, facts))
    log(f"table written to {out_file}")
    errors = [l for l in lines if l.status == "error"]
    for note in dict.fromkeys(f"{l.row.program}: {l.note}" for l in lines if l.note):
        log(f"note: {note}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
