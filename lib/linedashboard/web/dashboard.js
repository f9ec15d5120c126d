// The line dashboard: polls the JSON API every few seconds and shows it as figures, tiles,
// charts and tables. Every text from the database goes in through textContent, never as HTML.
'use strict';

const POLL_MS = 3000;
const charts = {};

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

function percent(v) {
  return (100 * v).toFixed(1) + ' %';
}

function filterQuery() {
  const q = new URLSearchParams();
  const days = Number(document.getElementById('days').value) || 7;
  q.set('from', new Date(Date.now() - days * 86400000).toISOString());
  for (const name of ['station', 'series']) {
    const v = document.getElementById(name).value.trim();
    if (v) q.set(name, v);
  }
  return q;
}

class Unreachable extends Error {}

async function api(path, params) {
  const response = await fetch('api/' + path + '?' + params.toString(), {cache: 'no-store'});
  let body = {};
  try {
    body = await response.json();
  } catch (e) {
    body = {error: 'no answer (' + response.status + ')'};
  }
  if (response.status === 503) throw new Unreachable(body.error || 'database unreachable');
  if (!response.ok) throw new Error(body.error || String(response.status));
  return body;
}

function showUnreachable(cause) {
  const banner = document.getElementById('unreachable');
  banner.hidden = cause === null;
  document.getElementById('unreachable-cause').textContent = cause || '';
}

function chart(id, config) {
  if (!charts[id]) {
    config.options = Object.assign({animation: false, responsive: true, maintainAspectRatio: false},
                                   config.options || {});
    charts[id] = new Chart(document.getElementById(id), config);
  }
  return charts[id];
}

function showSummary(yieldByDay, stations) {
  const t = yieldByDay.total;
  document.getElementById('fpy').textContent = t.devices ? percent(t.first_pass_yield) : '–';
  document.getElementById('lpy').textContent = t.devices ? percent(t.last_pass_yield) : '–';
  document.getElementById('devices').textContent = String(t.devices);
  let lastHour = 0;
  for (const s of stations.stations) lastHour += s.devices_last_hour;
  document.getElementById('last-hour').textContent = String(lastHour);
}

function showStations(data, yieldByStation) {
  const byName = new Map(yieldByStation.rows.map((r) => [r.station, r]));
  const box = document.getElementById('stations');
  box.replaceChildren();
  if (!data.stations.length) box.append(el('span', 'No station has recorded a device in this range.', 'muted'));
  for (const s of data.stations) {
    const tile = el('div', null, 'tile ' + s.state);
    tile.dataset.station = s.name;
    tile.append(el('span', s.state, 'state'), el('div', s.name, 'name'));
    const y = byName.get(s.name);
    if (y) {
      tile.append(el('div', 'first pass ' + percent(y.first_pass_yield) + ', last pass ' +
                                percent(y.last_pass_yield), 'line yield'));
    }
    tile.append(el('div', s.devices + ' devices, ' + s.passed + ' passed', 'line'),
                el('div', s.devices_last_hour + ' in the last hour', 'line'),
                el('div', 'last seen ' + (s.last_seen || '–'), 'line'));
    box.append(tile);
  }
}

function showYield(data) {
  const c = chart('yield-chart', {
    type: 'line',
    data: {labels: [], datasets: [
      {label: 'first pass %', data: [], borderColor: '#1565c0', backgroundColor: '#1565c0'},
      {label: 'last pass %', data: [], borderColor: '#2e7d32', backgroundColor: '#2e7d32'}]},
    options: {scales: {y: {min: 0, max: 100}}},
  });
  c.data.labels = data.rows.map((r) => r.day);
  c.data.datasets[0].data = data.rows.map((r) => 100 * r.first_pass_yield);
  c.data.datasets[1].data = data.rows.map((r) => 100 * r.last_pass_yield);
  c.update('none');
}

function showFailures(data) {
  const steps = data.steps;
  const total = steps.reduce((sum, s) => sum + s.failures, 0);
  let running = 0;
  const c = chart('pareto-chart', {
    data: {labels: [], datasets: [
      {type: 'bar', label: 'failures', data: [], backgroundColor: '#b3261e', yAxisID: 'y'},
      {type: 'line', label: 'cumulative %', data: [], borderColor: '#1d2430', yAxisID: 'share'}]},
    options: {scales: {y: {beginAtZero: true, ticks: {precision: 0}},
                       share: {position: 'right', min: 0, max: 100, grid: {drawOnChartArea: false}}}},
  });
  c.data.labels = steps.map((s) => s.step || '(none)');
  c.data.datasets[0].data = steps.map((s) => s.failures);
  c.data.datasets[1].data = steps.map((s) => { running += s.failures; return total ? 100 * running / total : 0; });
  c.update('none');

  const body = document.querySelector('#causes tbody');
  body.replaceChildren();
  for (const s of steps) {
    for (const cause of s.causes) {
      const row = el('tr');
      row.append(el('td', s.step || '(none)'), el('td', cause.cause), el('td', cause.count));
      body.append(row);
    }
  }
}

function showThroughput(data) {
  const c = chart('throughput-chart', {
    type: 'bar',
    data: {labels: [], datasets: [
      {label: 'devices', data: [], backgroundColor: '#5c6bc0'},
      {label: 'passed', data: [], backgroundColor: '#2e7d32'}]},
    options: {scales: {y: {beginAtZero: true, ticks: {precision: 0}}}},
  });
  c.data.labels = data.hours.map((h) => h.hour.replace('T', ' ') + ':00');
  c.data.datasets[0].data = data.hours.map((h) => h.devices);
  c.data.datasets[1].data = data.hours.map((h) => h.passed);
  c.update('none');
}

function showSeries(data) {
  const box = document.getElementById('series-gauges');
  const seen = new Set();
  for (const s of data.series) {
    const id = 'gauge-' + s.series.replace(/[^A-Za-z0-9_-]/g, '_');
    seen.add(id);
    let tile = document.getElementById(id);
    if (!tile) {
      tile = el('div', null, 'tile gauge');
      tile.id = id;
      const plot = el('div', null, 'gauge-plot');
      plot.append(el('canvas'));
      tile.append(el('div', s.series, 'name'), plot, el('div', '', 'line counts'),
                  el('div', '', 'line next'));
      box.append(tile);
    }
    tile.dataset.series = s.series;
    const canvas = tile.querySelector('canvas');
    canvas.id = id + '-canvas';
    const gauge = chart(canvas.id, {
      type: 'doughnut',
      data: {labels: ['used', 'void', 'remaining'],
             datasets: [{data: [0, 0, 0], backgroundColor: ['#2e7d32', '#b3261e', '#d8dce3']}]},
      options: {circumference: 180, rotation: -90, plugins: {legend: {display: false}}},
    });
    const pending = s.issued - s.used - s.void;
    gauge.data.datasets[0].data = [s.used + pending, s.void, s.remaining];
    gauge.update('none');
    tile.querySelector('.counts').textContent =
      s.issued + ' issued (' + s.used + ' used, ' + s.void + ' void), ' + s.remaining + ' remaining';
    tile.querySelector('.next').textContent = 'next ' + (s.next_serial || 'none: exhausted');
  }
  for (const tile of Array.from(box.children)) {
    if (!seen.has(tile.id)) tile.remove();
  }
}

async function refresh() {
  const q = filterQuery();
  const byStation = new URLSearchParams(q);
  byStation.set('by', 'station');
  try {
    const [stations, yieldByDay, yieldByStation, failures, throughput, series] = await Promise.all([
      api('stations', q), api('yield', q), api('yield', byStation), api('failures', q),
      api('throughput', q), api('series', q)]);
    showUnreachable(null);
    showSummary(yieldByDay, stations);
    showStations(stations, yieldByStation);
    showYield(yieldByDay);
    showFailures(failures);
    showThroughput(throughput);
    showSeries(series);
    document.getElementById('updated').textContent = 'updated ' + new Date().toLocaleTimeString();
  } catch (e) {
    if (e instanceof Unreachable) {
      showUnreachable(e.message);
    } else {
      document.getElementById('updated').textContent = 'update failed: ' + e.message;
    }
  }
}

function table(headers, rows) {
  const t = el('table');
  const head = el('tr');
  for (const h of headers) head.append(el('th', h));
  t.append(head);
  for (const cells of rows) {
    const r = el('tr');
    for (const c of cells) {
      const td = el('td', c);
      if (c === 'PASS') td.className = 'pass';
      if (c === 'FAIL' || c === 'void') td.className = 'fail';
      r.append(td);
    }
    t.append(r);
  }
  return t;
}

async function search(event) {
  event.preventDefault();
  const kind = document.getElementById('search-kind').value;
  const value = document.getElementById('search-value').value.trim();
  const box = document.getElementById('device');
  box.replaceChildren();
  if (!value) return;
  try {
    const q = new URLSearchParams();
    q.set(kind, value);
    const d = await api('device', q);
    if (!d.records.length && !d.serials.length) {
      box.append(el('p', 'Nothing is known of ' + value + '.', 'muted'));
      return;
    }
    box.append(el('h2', 'Records'),
               table(['time', 'station', 'IC uuid', 'model', 'steps', 'serial', 'eFuse UUID', 'result', 'step', 'cause'],
                     d.records.map((r) => [r.time, r.station, r.ic_uuid, r.model, r.steps, r.serial,
                                           r.efuse_uuid, r.result, r.failed_step, r.cause])),
               el('h2', 'Serials issued'),
               table(['taken', 'series', 'serial', 'station', 'IC uuid', 'state', 'cause'],
                     d.serials.map((s) => [s.taken_at, s.series, s.serial, s.station, s.ic_uuid, s.state, s.cause])));
  } catch (e) {
    box.append(el('p', e instanceof Unreachable ? 'Database unreachable: ' + e.message : e.message, 'muted'));
  }
}

document.getElementById('search').addEventListener('submit', search);
document.getElementById('filters').addEventListener('change', refresh);
document.getElementById('filters').addEventListener('submit', (e) => { e.preventDefault(); refresh(); });
refresh();
setInterval(refresh, POLL_MS);
