// The live page: pane lines and state from the converter's event stream.
'use strict';

const MAX_LINES = 10000;   // per pane, as the desktop panes keep
const DROP_LINES = 1000;   // removed at a time when the limit is passed
const HELD_MAX = 10000;    // lines kept per pane while paused

const panes = [document.getElementById('pane0'), document.getElementById('pane1')];
const lineCount = [0, 0];
const current = [null, null];       // record being filled per pane
const held = [[], []];              // lines that came while paused
const heldLost = [0, 0];
// A pane follows the end until the user scrolls away from it, and again once
// they scroll back to the end. Scrolls the page made itself do not count.
const following = [true, true];
const scrolledTo = [-1, -1];
let paused = false;
let filterText = '';
let filterRe = null;

function atBottom(el) {
  return el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
}

function matches(rec) {
  if (!filterText) return true;
  const head = rec.dataset.head || '';
  if (filterRe) return filterRe.test(head);
  return head.toLowerCase().includes(filterText);
}

function newRecord(pane) {
  const rec = document.createElement('div');
  rec.className = 'rec';
  rec.dataset.head = '';
  panes[pane].appendChild(rec);
  current[pane] = rec;
  return rec;
}

function trimPane(pane) {
  if (lineCount[pane] <= MAX_LINES) return;
  const el = panes[pane];
  let remove = lineCount[pane] - MAX_LINES + DROP_LINES - 1;
  remove -= remove % DROP_LINES;
  remove = Math.max(remove, DROP_LINES);
  while (remove > 0 && el.firstChild) {
    const n = el.firstChild.childElementCount;
    if (el.firstChild === current[pane]) current[pane] = null;
    el.removeChild(el.firstChild);
    lineCount[pane] -= n;
    remove -= n;
  }
}

// kind: h head/status, l listing, x dump, m lines not shown
function addLine(pane, kind, text) {
  let rec = current[pane];
  if (kind === 'm') {
    rec = newRecord(pane);
    current[pane] = null;
  } else if (kind === 'h' && !text.startsWith(' ')) {
    rec = newRecord(pane);
  } else if (!rec) {
    rec = newRecord(pane);
  }
  const line = document.createElement('div');
  line.className = kind;
  if (kind === 'h') {
    if (text.startsWith('@')) line.className = 'h ctl';
    else if (text.includes('ERROR  [')) line.className = 'h err';
    rec.dataset.head += text + '\n';
  }
  line.textContent = text;
  rec.appendChild(line);
  lineCount[pane] += 1;
  if (kind === 'h' || kind === 'm') rec.classList.toggle('hidden', kind !== 'm' && !matches(rec));
}

function toEnd(p) {
  const el = panes[p];
  el.scrollTop = el.scrollHeight;
  scrolledTo[p] = el.scrollTop;
}

panes.forEach((el, p) => el.addEventListener('scroll', () => {
  if (el.scrollTop === scrolledTo[p]) return;
  following[p] = atBottom(el);
  scrolledTo[p] = -1;
}));

function showLines(batch) {
  for (const [pane, kind, text] of batch) addLine(pane, kind, text);
  for (let p = 0; p < 2; p++) {
    trimPane(p);
    if (following[p]) toEnd(p);
  }
}

function onLines(ev) {
  const batch = [];
  for (const row of ev.data.split('\n')) {
    if (row.length < 2) continue;
    batch.push([row[0] === '1' ? 1 : 0, row[1], row.slice(2)]);
  }
  if (!paused) {
    showLines(batch);
    return;
  }
  for (const item of batch) {
    const h = held[item[0]];
    if (h.length < HELD_MAX) h.push(item);
    else heldLost[item[0]] += 1;
  }
  document.getElementById('pausedNote').textContent =
    'paused: ' + (held[0].length + held[1].length + heldLost[0] + heldLost[1]) + ' lines waiting';
}

function setPaused(on) {
  paused = on;
  const b = document.getElementById('pause');
  b.textContent = on ? 'Resume' : 'Pause';
  b.classList.toggle('active', on);
  if (on) return;
  const batch = [];
  for (let p = 0; p < 2; p++) {
    batch.push(...held[p]);
    if (heldLost[p] > 0) batch.push([p, 'm', '... ' + heldLost[p] + ' lines not shown ...']);
    held[p] = [];
    heldLost[p] = 0;
  }
  document.getElementById('pausedNote').textContent = '';
  showLines(batch);
}

function applyFilter() {
  applyFilterTo();
  for (let p = 0; p < 2; p++) if (following[p]) toEnd(p);
}

function applyFilterTo() {
  const f = document.getElementById('filter').value.trim();
  filterText = f.toLowerCase();
  filterRe = /^s\d+f\d+$/i.test(f) ? new RegExp('\\b' + f + '\\b', 'i') : null;
  for (const el of panes) {
    for (const rec of el.children) {
      if (rec.firstChild && rec.firstChild.className === 'm') continue;
      rec.classList.toggle('hidden', !matches(rec));
    }
  }
}

function setDisplay() {
  const list = document.getElementById('showList').checked;
  const hex = document.getElementById('showHex').checked;
  panes.forEach((el, p) => {
    el.classList.toggle('showlist', list);
    el.classList.toggle('showhex', hex);
    if (following[p]) toEnd(p);
  });
}

function clearPanes() {
  for (let p = 0; p < 2; p++) {
    panes[p].textContent = '';
    lineCount[p] = 0;
    current[p] = null;
    held[p] = [];
    heldLost[p] = 0;
    following[p] = true;
  }
}

// --- state ---

const COUNTER_ROWS = [
  ['Messages received', 'received'], ['Messages sent', 'sent'], ['T3 timeouts', 't3_timeouts'],
  ['S9 sent', 's9_sent'], ['S9 received', 's9_received'], ['Refused', 'refused'],
  ['Rejects', 'rejects'], ['Connects', 'connects'], ['Disconnects', 'disconnects'],
];

function cell(tr, text, cls) {
  const td = document.createElement('td');
  td.textContent = text;
  if (cls) td.className = cls;
  tr.appendChild(td);
}

function onState(ev) {
  const s = JSON.parse(ev.data);
  document.getElementById('version').textContent = s.version;
  s.links.forEach((l, i) => {
    document.getElementById('status' + i).textContent = l.status;
    document.getElementById('state' + i).textContent = l.protocol + ' ' + l.state;
    const box = document.getElementById('link' + i);
    box.classList.toggle('up', l.ready);
    box.classList.toggle('half', !l.ready && l.connected);
    box.classList.toggle('down', !l.ready && !l.connected);
    box.title = l.role + ' ' + l.peer;
  });
  const body = document.querySelector('#counters tbody');
  body.textContent = '';
  for (const [label, key] of COUNTER_ROWS) {
    const tr = document.createElement('tr');
    cell(tr, label);
    cell(tr, s.counters[0][key], 'num');
    cell(tr, s.counters[1][key], 'num');
    body.appendChild(tr);
  }
  const open = document.querySelector('#open tbody');
  open.textContent = '';
  for (const t of s.open) {
    const tr = document.createElement('tr');
    if (t.age_ms > t.t3_ms) tr.className = 'late';
    cell(tr, t.link === 'secs' ? 'SECS-I' : 'HSMS');
    cell(tr, t.sf);
    cell(tr, t.xid);
    cell(tr, (t.age_ms / 1000).toFixed(1) + ' / ' + (t.t3_ms / 1000) + ' s', 'num');
    open.appendChild(tr);
  }
  document.getElementById('openCount').textContent =
    '(' + s.open.length + (s.open_not_kept ? ', ' + s.open_not_kept + ' not kept' : '') + ')';
}

// --- charts ---

const SVG = 'http://www.w3.org/2000/svg';
const W = 320, H = 120, LEFT = 30, BOTTOM = 14;

function svgEl(name, attrs, text) {
  const e = document.createElementNS(SVG, name);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
}

function drawChart(svg, points, series, unit) {
  svg.textContent = '';
  const now = points.length ? points[points.length - 1][0] : Date.now() / 1000;
  const t0 = now - 3600;
  let max = 0;
  for (const p of points) for (const s of series) if (p[s.col] !== null) max = Math.max(max, p[s.col]);
  max = max > 0 ? max * 1.15 : 1;
  const x = t => LEFT + (W - LEFT - 4) * (t - t0) / 3600;
  const y = v => (H - BOTTOM) - (H - BOTTOM - 6) * v / max;
  for (let i = 0; i <= 4; i++) {
    const v = max * i / 4;
    svg.appendChild(svgEl('line', {x1: LEFT, x2: W - 4, y1: y(v), y2: y(v), class: 'grid'}));
    svg.appendChild(svgEl('text', {x: 2, y: y(v) + 3, class: 'axis'},
      v >= 10 ? v.toFixed(0) : v.toFixed(v >= 1 ? 1 : 2)));
  }
  for (const [t, label] of [[t0, '-60 min'], [t0 + 1800, '-30'], [now, 'now']]) {
    svg.appendChild(svgEl('text', {x: Math.min(x(t), W - 22), y: H - 2, class: 'axis'}, label));
  }
  svg.appendChild(svgEl('text', {x: W - 60, y: 10, class: 'axis'}, unit));
  for (const s of series) {
    let d = '';
    let pen = 'M';
    for (const p of points) {
      if (p[0] < t0 || p[s.col] === null) { pen = 'M'; continue; }
      d += pen + x(p[0]).toFixed(1) + ',' + y(p[s.col]).toFixed(1) + ' ';
      pen = 'L';
    }
    if (d) svg.appendChild(svgEl('path', {d: d, class: s.cls}));
  }
}

function onHistory(ev) {
  const h = JSON.parse(ev.data);
  drawChart(document.getElementById('rtChart'), h.points,
    [{col: 2, cls: 'p50'}, {col: 3, cls: 'p99'}], 'ms (p50 blue, p99 red)');
  drawChart(document.getElementById('rateChart'), h.points, [{col: 1, cls: 'rate'}], 'msgs/s');
}

// --- trace files ---

function loadTraces() {
  fetch('/live/traces', {cache: 'no-store'}).then(r => r.json()).then(files => {
    const ul = document.getElementById('traces');
    ul.textContent = '';
    for (const f of files) {
      const li = document.createElement('li');
      const a = document.createElement('a');
      a.href = '/live/trace?dir=' + f.dir + '&name=' + encodeURIComponent(f.name);
      a.setAttribute('download', f.name.split('/').pop());
      a.textContent = f.name;
      li.appendChild(a);
      const size = document.createElement('span');
      size.className = 'size';
      size.textContent = f.size >= 1048576 ? (f.size / 1048576).toFixed(1) + ' MB'
                       : (f.size / 1024).toFixed(1) + ' kB';
      li.appendChild(size);
      ul.appendChild(li);
    }
  }).catch(() => {});
}

// --- stream ---

function connect() {
  const conn = document.getElementById('conn');
  const es = new EventSource('/live/lines');
  es.addEventListener('lines', onLines);
  es.addEventListener('state', onState);
  es.addEventListener('history', onHistory);
  es.onopen = () => { conn.textContent = 'live'; conn.className = 'conn on'; };
  es.onerror = () => { conn.textContent = 'reconnecting'; conn.className = 'conn off'; };
}

document.getElementById('showList').addEventListener('change', setDisplay);
document.getElementById('showHex').addEventListener('change', setDisplay);
document.getElementById('pause').addEventListener('click', () => setPaused(!paused));
document.getElementById('clear').addEventListener('click', clearPanes);
document.getElementById('filter').addEventListener('input', applyFilter);
document.getElementById('refreshTraces').addEventListener('click', loadTraces);
setDisplay();
loadTraces();
setInterval(loadTraces, 30000);
connect();
