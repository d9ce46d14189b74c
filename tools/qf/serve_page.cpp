// The page of qf serve: plain HTML, CSS and JavaScript, no build step. The
// script subscribes to the query (/api/subscribe) and keeps the table in the
// query's order as events arrive: each row of an event that is not a REMOVE
// carries its place once the event is applied ("index"), so an update
// touches only the rows it names (no re-rendering of the table). Every value goes in with
// textContent, never as markup.
#include "serve_page.h"

namespace qf {

namespace {

// Three string constants hold the page: markup with an empty table, a style, and a script that
// fills the table. The script first fetches the names of the sortable columns, then opens an event
// stream for the query in the page's address; an answer rebuilds the table, an update touches the
// rows it names. Markup and script are tied by ids such as query, state and result, so a rename
// must be made in both. Script and style are linked, not inline, because the server's
// Content-Security-Policy admits none inline, and defer lets the script find the table when it
// starts.
constexpr std::string_view kHtml = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>qf serve</title>
<link rel="stylesheet" href="/app.css">
<script src="/app.js" defer></script>
</head>
<body>
<header>
  <h1>qf serve</h1>
  <form id="form">
    <textarea id="query" rows="3" spellcheck="false" placeholder="SELECT * (the whole table)"></textarea>
    <button id="run" type="submit">Run</button>
  </form>
  <div id="status"><span id="count">0 rows</span> <span id="state">connecting</span></div>
  <div id="error" hidden><div id="error-text"></div><pre id="error-where"></pre></div>
</header>
<main>
  <table id="result"><thead><tr></tr></thead><tbody></tbody></table>
</main>
</body>
</html>
)HTML";

// The script sets the classes used here: entering, changing and leaving on rows, null on cells,
// sortable, asc and desc on headers, down on the state. A leaving row stays visible, struck
// through, until a timer removes it about 1.5 seconds later. The error position needs both the
// fixed-width font and white-space: pre: for column 7 the script writes seven spaces and a caret
// under the query line. The #error rule sets no display, which would override the hidden attribute
// the script toggles. The raw literal passes the backslashes of the arrow escapes on to the
// browser unchanged.
constexpr std::string_view kStyle = R"CSS(
body { font: 14px system-ui, sans-serif; margin: 0; color: #1d2330; background: #f7f8fa; }
header { position: sticky; top: 0; background: #fff; padding: 0.6em 1em; border-bottom: 1px solid #d8dce3; z-index: 1; }
h1 { font-size: 1.1em; margin: 0 0 0.4em; }
form { display: flex; gap: 0.5em; }
textarea { flex: 1; font: 13px ui-monospace, monospace; padding: 0.4em; }
button { padding: 0 1.2em; }
#status { margin-top: 0.4em; color: #555; }
#state.down { color: #b00020; }
#error { margin-top: 0.4em; padding: 0.4em 0.6em; background: #fdecee; border: 1px solid #e6a1a9; color: #8a1020; }
#error-where { margin: 0.3em 0 0; font: 13px ui-monospace, monospace; white-space: pre; overflow-x: auto; }
main { padding: 0.6em 1em; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #e1e4ea; padding: 0.2em 0.6em; text-align: left; white-space: pre; }
th { background: #eef1f5; position: sticky; top: 0; }
th.sortable { cursor: pointer; text-decoration: underline dotted; }
th.asc::after { content: " \25B2"; }
th.desc::after { content: " \25BC"; }
td.null { color: #999; font-style: italic; }
tr.entering { background: #dff5e1; }
tr.changing { background: #fff4c7; }
tr.leaving { background: #fbdada; text-decoration: line-through; }
)CSS";

// The array order and the map byKey hold the same rows and must change together; a leaving row is
// in neither, though its element is still in the table. So places are counted in order, not among
// the table's children. Rows go in by ascending index because each index is a final place: with A
// B C D and new rows X at 1 and Y at 3, X first gives A X B C D, then A X B Y C D. With Y first, X
// would push it on to place 4. A row without an index sorts last and is appended.
constexpr std::string_view kScript = R"JS('use strict';
(function () {
  const MARK_MS = 1500;
  const params = new URLSearchParams(location.search);
  const view = { q: params.get('q') || '', sort: params.get('sort') || '', dir: params.get('dir') || 'asc' };
  const $ = (id) => document.getElementById(id);
  const thead = document.querySelector('#result thead tr');
  const tbody = document.querySelector('#result tbody');
  let plainColumns = new Set();
  let source = null;
  let order = [];          // row records in the query's order
  let byKey = new Map();   // key JSON -> row record
  let marks = [];          // [element, class, time to clear]

  function text(value) {
    return value === null || value === undefined || value.type === 'NULL' ? 'NULL' : String(value.value);
  }
  function setCell(td, value) {
    td.textContent = text(value);
    td.className = value && value.type === 'NULL' ? 'null' : '';
  }
  function mark(tr, cls) {
    tr.classList.remove('entering', 'changing');
    tr.classList.add(cls);
    marks.push([tr, cls, Date.now() + MARK_MS]);
  }
  setInterval(function () {
    const now = Date.now();
    marks = marks.filter(function (m) {
      if (m[2] > now) return true;
      if (m[1] === 'leaving') m[0].remove(); else m[0].classList.remove(m[1]);
      return false;
    });
  }, 250);

  // A plain row is known by its key, a group by its values.
  function keyOf(row) {
    return JSON.stringify(row.key !== undefined ? row.key : row.group);
  }
  function makeRow(row) {
    const tr = document.createElement('tr');
    const rec = { key: keyOf(row), tr: tr, cells: [] };
    tr.dataset.key = rec.key;
    for (const value of row.values) {
      const td = document.createElement('td');
      setCell(td, value);
      rec.cells.push(td);
      tr.appendChild(td);
    }
    return rec;
  }
  function updateCount() {
    $('count').textContent = order.length + (order.length === 1 ? ' row' : ' rows');
  }
  function headers(columns) {
    thead.textContent = '';
    columns.forEach(function (name) {
      const th = document.createElement('th');
      th.textContent = name;
      if (plainColumns.has(name)) {
        th.classList.add('sortable');
        th.title = 'Sort by ' + name;
        th.addEventListener('click', function () { sortBy(name); });
      }
      if (name === view.sort) th.classList.add(view.dir === 'desc' ? 'desc' : 'asc');
      thead.appendChild(th);
    });
  }
  function placeOf(row, fallback) {
    return typeof row.index === 'number' ? Math.min(row.index, order.length) : fallback;
  }

  function answer(event, columns) {
    headers(columns || []);
    order = [];
    byKey = new Map();
    const fragment = document.createDocumentFragment();
    for (const row of event.rows) {
      if (row.reason === 'REMOVE') continue;
      const rec = makeRow(row);
      order.push(rec); // an answer comes in result order
      byKey.set(rec.key, rec);
    }
    for (const rec of order) fragment.appendChild(rec.tr);
    tbody.textContent = '';
    tbody.appendChild(fragment);
    updateCount();
  }

  function removeRecord(rec) {
    const at = order.indexOf(rec);
    if (at >= 0) order.splice(at, 1);
    byKey.delete(rec.key);
  }
  // An event's "index" is a row's place once the whole event is applied: so
  // every row it names leaves its place first, then the rows that stay go in
  // by ascending index.
  function update(event) {
    const staying = [];
    for (const row of event.rows) {
      const key = keyOf(row);
      let rec = byKey.get(key);
      if (row.reason === 'REMOVE') {
        if (!rec) continue;
        removeRecord(rec);
        mark(rec.tr, 'leaving');
        continue;
      }
      if (rec) {
        removeRecord(rec);
        row.values.forEach(function (v, i) { if (rec.cells[i]) setCell(rec.cells[i], v); });
      } else {
        rec = makeRow(row);
      }
      staying.push([row, rec]);
    }
    staying.sort(function (a, b) { return placeOf(a[0], Infinity) - placeOf(b[0], Infinity); });
    for (const [row, rec] of staying) {
      const at = placeOf(row, order.length);
      const next = order[at];
      order.splice(at, 0, rec);
      byKey.set(rec.key, rec);
      if (next) { if (rec.tr.nextSibling !== next.tr) tbody.insertBefore(rec.tr, next.tr); }
      else if (rec.tr.parentNode !== tbody || rec.tr.nextSibling) tbody.appendChild(rec.tr);
      mark(rec.tr, row.reason === 'ADD' ? 'entering' : 'changing');
    }
    updateCount();
  }

  function query() {
    const p = new URLSearchParams();
    if (view.q) p.set('q', view.q);
    if (view.sort) { p.set('sort', view.sort); p.set('dir', view.dir); }
    return p.toString();
  }
  function showError(object) {
    const error = object.error || {};
    const box = $('error');
    let where = '';
    if (typeof error.line === 'number' && typeof error.column === 'number') {
      $('error-text').textContent = 'Line ' + error.line + ', column ' + error.column + ': ' + error.message;
      const line = (view.q.split('\n')[error.line] || '');
      where = line + '\n' + ' '.repeat(Math.max(0, error.column)) + '^';
    } else {
      $('error-text').textContent = error.message || 'the query failed';
    }
    $('error-where').textContent = where;
    box.dataset.line = error.line === undefined ? '' : error.line;
    box.dataset.column = error.column === undefined ? '' : error.column;
    box.hidden = false;
  }
  function setState(text, down) {
    $('state').textContent = text;
    $('state').className = down ? 'down' : '';
  }

  function connect() {
    if (source) source.close();
    $('error').hidden = true;
    const search = query();
    history.replaceState(null, '', search ? '?' + search : location.pathname);
    setState('connecting', false);
    const es = new EventSource('/api/subscribe?' + search);
    source = es;
    es.onopen = function () { setState('live', false); };
    es.onmessage = function (message) {
      const event = JSON.parse(message.data);
      if (event.event === 'answer') {
        answer(event, event.columns);
      } else if (event.event === 'update') {
        update(event);
      } else if (event.event === 'dropped') {
        setState('dropped by the server (too slow); reload to go on', true);
        es.close();
      }
    };
    es.onerror = function () {
      if (es !== source) return;
      if (es.readyState === EventSource.CLOSED) {
        fetch('/api/select?' + search).then(function (r) { return r.json(); }).then(function (o) {
          if (o.error) showError(o);
          setState('not subscribed', true);
        }).catch(function () { setState('server unreachable', true); });
      } else {
        setState('reconnecting', true);
      }
    };
  }

  function sortBy(name) {
    view.dir = view.sort === name && view.dir === 'asc' ? 'desc' : 'asc';
    view.sort = name;
    connect();
  }

  $('query').value = view.q;
  $('form').addEventListener('submit', function (e) {
    e.preventDefault();
    view.q = $('query').value;
    view.sort = '';
    connect();
  });
  $('query').addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); $('run').click(); }
  });
  fetch('/api/columns').then(function (r) { return r.json(); }).then(function (o) {
    plainColumns = new Set(o.columns.map(function (c) { return c.name; }));
  }).finally(connect);
})();
)JS";

} // namespace

// The view points into a literal that lives as long as the program, so it may be kept without
// copying. The markup is the same for any query: the script reads the query and sort order from
// the address and writes them back there on connecting, so a reload shows the same view.
std::string_view servePageHtml() {
    return kHtml;
}

// An EventSource does not show the body of a refused subscription, so once it is closed for good
// the script asks /api/select for the same query to learn the reason. After a mere break the
// browser reconnects by itself, and the next answer rebuilds the table. After a "dropped" event
// the script closes the source, as the browser would otherwise subscribe again at once. A new
// query or sort replaces the source; the test against source ignores errors of the former one.
std::string_view servePageScript() {
    return kScript;
}

// Has to go out as text/css, and the script as a JavaScript type: the server adds nosniff to its
// responses, and a browser then refuses a style or script of another type. The default contentType
// of Response is application/json, so the type must be set explicitly.
std::string_view servePageStyle() {
    return kStyle;
}

} // namespace qf
