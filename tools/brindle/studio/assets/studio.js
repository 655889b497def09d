'use strict';
// Brindle Studio: the page. Everything comes from this page's own server; changes are POSTs that
// carry the session token in a header.
(() => {
  const token = document.querySelector('meta[name="brindle-token"]').content;
  const $ = (id) => document.getElementById(id);
  const el = (tag, attrs, ...kids) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') e.className = v;
      else if (k === 'text') e.textContent = v;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v === true ? '' : v);
    }
    for (const kid of kids) if (kid !== null && kid !== undefined) e.append(kid);
    return e;
  };

  const cams = new Map();   // id -> camera state
  let current = null;        // the camera shown
  const terms = new Map();  // id -> terminal state
  let currentTerm = null;    // the terminal shown (then current is null)
  let found = { cameras: [], busy: [] };
  const EDITABLE = new Set(['Integer', 'Float', 'String', 'Register', 'Enumeration']);
  const NUMERIC = new Set(['Integer', 'Float']);

  // ---- server calls --------------------------------------------------------------------------
  async function api(path, body, raw) {
    const options = body === undefined ? {} : {
      method: 'POST',
      headers: { 'X-Brindle-Token': token, 'Content-Type': raw ? 'application/octet-stream' : 'application/json' },
      body: raw ? body : JSON.stringify(body),
    };
    const response = await fetch(path, options);
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/json')) return response.json();
    const text = await response.text();
    if (!response.ok) throw new Error(text.trim() || response.statusText);
    return text;
  }
  const why = (r) => r.reason || r.error || r.status || 'failed';

  function status(text, level) {
    $('status-text').textContent = text;
    log(text, level || 3);
  }
  // Page messages, and the library's records (library: true, with their own time).
  function log(text, level, library) {
    const list = $('log');
    const item = el('li', { class: 'l' + level + (library ? ' lib' : ''), 'data-level': level,
      text: library ? text : new Date().toLocaleTimeString() + '  ' + text });
    item.hidden = level > Number($('loglevel').value);
    list.append(item);
    while (list.children.length > 500) list.firstChild.remove();
    list.scrollTop = list.scrollHeight;
  }
  $('loglevel').addEventListener('change', () => {
    for (const item of $('log').children) item.hidden = Number(item.dataset.level) > Number($('loglevel').value);
  });

  // ---- values as the page shows them ---------------------------------------------------------
  function floatText(text, f) {
    if (text === 'inf') return '∞';
    if (text === '-inf') return '−∞';
    if (text === 'nan') return 'NaN';
    const x = Number(text);
    if (!Number.isFinite(x)) return text;
    const p = Math.min(Math.max(f.precision ?? 6, 0), 20);
    if (f.notation === 1) return x.toFixed(p);
    if (f.notation === 2) return x.toExponential(p);
    const s = x.toPrecision(Math.max(p, 1));
    return s.includes('e') ? s : s.includes('.') ? s.replace(/\.?0+$/, '') : s;
  }
  function shownValue(f) {
    if (f.value === undefined) return '';
    if (f.t === 'Float') return floatText(f.value, f);
    if (f.t === 'Boolean') return f.value === '1' ? 'true' : 'false';
    return f.value;
  }
  // The widest values stand for "no bound".
  const unbounded = (v) => v === '-inf' || v === 'inf' || v === '-9223372036854775808' || v === '9223372036854775807';
  function rangeText(f) {
    const unit = f.unit ? f.unit + '  ' : '';
    if (f.min === undefined || (unbounded(f.min) && unbounded(f.max))) return unit;
    const fmt = (v) => (f.t === 'Float' ? floatText(v, f) : v);
    let text = unit + '[' + fmt(f.min) + ' … ' + fmt(f.max) + ']';
    if (f.inc !== undefined && f.inc !== '1' && f.inc !== '0') text += ' step ' + fmt(f.inc);
    return text;
  }
  const writable = (f) => f.a === 'RW' || f.a === 'WO';

  // ---- cameras list --------------------------------------------------------------------------
  function renderFound() {
    const list = $('found');
    list.replaceChildren();
    for (const c of found.cameras) {
      const open = [...cams.values()].find((x) => x.port === c.port);
      const connecting = open && open.state === 'connecting';
      const button = open
        ? el('button', { type: 'button', text: 'Show', 'aria-label': 'Show ' + c.serial, onclick: () => show(open.id) })
        : el('button', { type: 'button', text: 'Open', 'aria-label': 'Open ' + c.serial + ' on ' + c.port, disabled: c.open !== undefined, onclick: () => openCamera(c.port) });
      const sub = [c.vendor, c.version && 'v' + c.version, c.user && '“' + c.user + '”', c.baud && c.baud + ' Bd'].filter(Boolean).join(' · ');
      const state = connecting ? 'connecting…' : c.open !== undefined ? 'open here' : '';
      list.append(el('li', { class: open ? 'open' : '', title: `${c.vendor} ${c.model} ${c.version}, serial ${c.serial}, port ${c.port}` },
        el('span', { class: 'cam' }, `${c.model} · ${c.serial}`, state ? el('span', { class: 'here', text: state }) : null), button,
        el('span', { class: 'sub' }, sub), el('code', { class: 'port', text: c.port })));
    }
    if (!found.cameras.length) {
      list.append(el('li', { class: 'muted', text: found.discovered ? 'No camera found.' : 'Discovering…' }));
    }
    $('busy').replaceChildren(...found.busy.map((b) => el('div', { title: b.reason, text: '⚠ ' + b.port + ': ' + b.reason })));
    // Ports without a camera, each with what its probe heard: a camera left at another rate, a
    // cable fault (damaged answers), a device that only says "pending".
    const ports = found.ports || [];
    const box = $('probes');
    box.hidden = !ports.length;
    if (ports.length) {
      const wasOpen = box.open;
      box.replaceChildren(el('summary', { text: `${ports.length} port(s) without a camera` + (found.everyRate ? ' (every rate probed)' : '') }),
        el('ul', {}, ...ports.map((p) => el('li', { title: p.detail || p.outcome },
          el('code', { text: p.port }), ' ', el('span', { class: 'tag', text: p.outcome }),
          p.detail ? el('span', { class: 'sub', text: p.detail }) : null))));
      box.open = wasOpen;
    }
  }

  async function discover(everyRate) {
    $('discover').disabled = $('scan').disabled = true;
    status(everyRate ? 'Scanning every port at every rate…' : 'Discovering cameras…');
    try {
      const r = await api('/api/discover', { everyRate });
      found = r;
      renderFound();
      loadPorts();
      status(r.ok ? `${r.cameras.length} camera(s) found` + (r.busy.length ? `, ${r.busy.length} port(s) busy` : '') +
        (r.everyRate ? ' (every rate probed)' : '') : 'Discovery failed: ' + why(r), r.ok ? 3 : 1);
    } catch (e) {
      status('Discovery failed: ' + e.message, 1);
    } finally {
      $('discover').disabled = $('scan').disabled = false;
    }
  }
  $('discover').addEventListener('click', () => discover(false));
  $('scan').addEventListener('click', () => discover(true));

  let opening = null;  // the port the page is opening: its camera is shown as soon as it appears
  async function openCamera(port) {
    status('Connecting to ' + port + '…');
    $('empty-note').textContent = '';
    opening = port;
    const r = await api('/api/open', { port });
    if (opening === port) opening = null;
    if (!r.ok) {
      if (r.camera) dropCamera(r.camera.id);
      if (r.cancelled) return status(`Connect to ${port} cancelled`, 2);
      return status('Could not open ' + port + ': ' + why(r), 1);
    }
    const cam = addCamera(r.camera);
    cam.baud = r.baud;
    if (r.description) status(`${cam.serial} connected: description ${descriptionText(r.description)}`);
    if (current !== cam) show(cam.id);
    loadTreeOnce(cam);
  }

  // The page's cameras as the server has them: new ones added (a connecting camera shows its
  // progress), gone ones dropped, connected ones get their tree.
  function syncOpen(open) {
    const ids = new Set(open.map((summary) => summary.id));
    for (const id of [...cams.keys()]) if (!ids.has(id)) dropCamera(id);
    for (const summary of open) {
      const cam = addCamera(summary);
      if (opening !== null && cam.port === opening && current !== cam && !currentTerm) show(cam.id);
      if (cam.state === 'open') loadTreeOnce(cam);
      if (cam.state === 'connecting') followConnects();
    }
    renderFound();
    renderTabs();
    if (current) { renderConnect(current); renderInfo(current); }
  }
  function loadTreeOnce(cam) {
    if (cam.treeAsked) return;
    cam.treeAsked = true;
    loadTree(cam).then((ok) => { if (!ok) cam.treeAsked = false; });
  }

  function addCamera(summary) {
    let cam = cams.get(summary.id);
    if (!cam) {
      cam = { id: summary.id, features: [], byName: new Map(), collapsed: new Set(), selected: null, charted: null, chart: [], refused: new Map() };
      cams.set(summary.id, cam);
    }
    Object.assign(cam, summary);
    renderTabs();
    renderFound();
    return cam;
  }

  function renderTabs() {
    const tabs = $('tabs');
    tabs.replaceChildren(...[...cams.values()].map((cam) =>
      el('button', {
        type: 'button', role: 'tab', 'aria-selected': String(cam === current), class: cam.state === 'lost' || cam.state === 'connecting' ? cam.state : '',
        title: `${cam.vendor} ${cam.model} · ${cam.serial} · ${cam.port}`, onclick: () => show(cam.id),
      }, el('span', { class: 'dot' }), `${cam.model} · ${cam.serial}`)),
    ...[...terms.values()].map((t) => el('button', {
      type: 'button', role: 'tab', 'aria-selected': String(t === currentTerm), title: 'Serial terminal on ' + t.port,
      onclick: () => showTerm(t.id),
    }, '⌨ ' + t.port)));
  }

  function show(id) {
    current = cams.get(id) || null;
    currentTerm = null;
    $('terminal').hidden = true;
    $('empty').hidden = !!current;
    $('camera').hidden = !current;
    renderTabs();
    renderFound();
    if (current) {
      renderTree();
      renderDetail();
      renderUpgrade(current);
      renderConnect(current);
      renderInfo(current);
      banner(current.banner);
    }
  }

  // A camera on its way: finding it on its port, opening it, the description's download (bytes,
  // time left; it can be cancelled), building the feature tree. A connect served from the cache
  // has no download to show.
  function renderConnect(cam) {
    const box = $('connect');
    if (cam !== current) return;
    box.hidden = cam.state !== 'connecting';
    // Nothing to save, load or upgrade before the connect is done.
    for (const id of ['save', 'load', 'compare', 'firmware']) $(id).disabled = !box.hidden;
    if (box.hidden) return;
    const p = cam.progress || { phase: 'finding' };
    const who = `${cam.serial || 'the camera'} on ${cam.port}`;
    const done = Number(p.bytes || 0), total = Number(p.total || 0);
    let text;
    if (p.phase === 'finding') text = `Finding ${who}…`;
    else if (p.phase === 'opening') text = `Opening ${who}, reading its bootstrap…`;
    else if (p.phase === 'description') {
      text = `Downloading the description of ${who}: ${done.toLocaleString()}` + (total ? ` of ${total.toLocaleString()} bytes` : ' bytes');
      if (p.leftMs !== undefined) text += ` · ${clock(p.leftMs / 1000)} left`;
    } else if (p.phase === 'building') text = `Building the feature tree of ${who}` + (p.fromCache ? ' (description from the cache)…' : '…');
    else text = `Connecting to ${who}…`;
    $('co-text').textContent = text;
    const download = p.phase === 'description' && total > 0;
    const bar = $('co-bar');
    bar.hidden = !download;
    const percent = download ? Math.min(100, Math.floor(done * 100 / total)) : 0;
    bar.setAttribute('aria-valuenow', String(percent));
    $('co-fill').style.width = percent + '%';
    $('co-cancel').disabled = !!cam.cancelling;
  }
  $('co-cancel').addEventListener('click', async () => {
    const cam = current;
    if (!cam || cam.state !== 'connecting') return;
    cam.cancelling = true;
    renderConnect(cam);
    const r = await api(`/api/camera/${cam.id}/cancel-connect`, {});
    if (!r.ok) { cam.cancelling = false; renderConnect(cam); status('Cannot cancel: ' + why(r), 1); }
  });

  // While cameras connect, their progress every quarter second (answered without waiting for the
  // connect, which holds the camera's thread).
  let progressTimer = 0;
  function followConnects() {
    if (progressTimer) return;
    const tick = async () => {
      const connecting = [...cams.values()].filter((c) => c.state === 'connecting');
      if (!connecting.length) { progressTimer = 0; return; }
      await Promise.all(connecting.map(async (cam) => {
        try {
          const r = await api(`/api/camera/${cam.id}/progress`);
          if (r.ok && cam.state === 'connecting') { cam.progress = r; renderConnect(cam); }
        } catch (e) { /* gone meanwhile */ }
      }));
      progressTimer = setTimeout(tick, 250);
    };
    progressTimer = setTimeout(tick, 0);
  }
  function descriptionText(d) {
    if (!d || d.fromCache === undefined) return '';
    const took = d.ms < 1000 ? d.ms + ' ms' : (d.ms / 1000).toFixed(1) + ' s';
    return d.fromCache ? 'from the cache' : `downloaded, ${Number(d.bytes).toLocaleString()} bytes in ${took}`;
  }

  async function loadTree(cam) {
    status(`Reading the features of ${cam.serial}…`);
    const r = await api(`/api/camera/${cam.id}/tree`);
    if (!r.ok) { status('Could not read the features: ' + why(r), 1); return false; }
    cam.features = r.features;
    cam.byName = new Map(r.features.map((f) => [f.n, f]));
    // Parents, so search and the arrow keys can walk up.
    const stack = [];
    for (const f of r.features) {
      stack.length = f.depth;
      f.parent = f.depth > 0 ? stack[f.depth - 1] : null;
      stack[f.depth] = f;
    }
    if (r.baud) cam.baud = r.baud;
    if (!cam.selected) cam.selected = (r.features.find((f) => f.t !== 'Category') || {}).n;
    status(`${cam.model} ${cam.serial} on ${cam.port}: ${r.features.length} features` + (cam.baud ? `, ${cam.baud} Bd` : ''));
    if (cam === current) { renderTree(); renderDetail(); }
    return true;
  }

  // ---- feature tree --------------------------------------------------------------------------
  function visibleFeatures(cam) {
    const level = Number($('visibility').value);
    const query = $('search').value.trim().toLowerCase();
    const list = [];
    const visible = (f) => (f.vis ?? 0) <= level;
    if (query) {
      // Matches and the categories above them; nothing folded.
      const keep = new Set();
      for (const f of cam.features) {
        if (f.t === 'Category' || !visible(f)) continue;
        if (f.n.toLowerCase().includes(query) || (f.d || '').toLowerCase().includes(query)) {
          for (let p = f; p; p = p.parent) keep.add(p);
        }
      }
      return cam.features.filter((f) => keep.has(f) && f.depth > 0);
    }
    let hideBelow = Infinity;
    for (const f of cam.features) {
      if (f.depth === 0) continue;  // the root category itself
      if (f.depth > hideBelow) continue;
      hideBelow = Infinity;
      if (!visible(f)) { hideBelow = f.depth; continue; }
      list.push(f);
      if (f.t === 'Category' && cam.collapsed.has(f.n)) hideBelow = f.depth;
    }
    // Categories that hold nothing at this visibility are left out.
    return list.filter((f, i) => f.t !== 'Category' || cam.collapsed.has(f.n) || (list[i + 1] && list[i + 1].depth > f.depth));
  }

  let watchTimer = 0;
  function renderTree() {
    const cam = current;
    if (!cam) return;
    const rows = $('rows');
    const list = visibleFeatures(cam);
    cam.shown = list;
    const frag = document.createDocumentFragment();
    for (const f of list) frag.append(renderRow(cam, f));
    rows.replaceChildren(frag);
    if (!list.some((f) => f.n === cam.selected) && list.length) cam.selected = (list.find((f) => f.t !== 'Category') || list[0]).n;
    markSelected(false);
    clearTimeout(watchTimer);
    watchTimer = setTimeout(() => watch(cam), 150);
  }

  function shownNames(cam) {
    return (cam.shown || []).filter((f) => f.t !== 'Category').map((f) => f.n);
  }
  function watch(cam) {
    api(`/api/camera/${cam.id}/watch`, { shown: cam === current ? shownNames(cam) : [], charted: cam.charted ? [cam.charted] : [] }).catch(() => {});
  }

  function renderRow(cam, f) {
    const cat = f.t === 'Category';
    const depth = Math.max(f.depth - 1, 0);
    const row = el('div', {
      class: 'row' + (cat ? ' cat' : '') + (cam.refused.has(f.n) ? ' refused' : ''), role: 'row', tabindex: '-1',
      'data-name': f.n, 'aria-level': depth + 1, 'aria-expanded': cat ? String(!cam.collapsed.has(f.n)) : undefined,
      title: f.tip || f.desc || '',
    });
    const name = el('span', { class: 'name', role: 'gridcell' },
      el('span', { class: 'twist', text: cat ? (cam.collapsed.has(f.n) ? '▸' : '▾') : '' }), f.d || f.n);
    name.style.paddingLeft = 6 + depth * 14 + 'px';  // CSSOM: the policy forbids style attributes
    if (!cat && f.a && f.a !== 'RW') name.append(el('span', { class: 'a', text: f.a }));
    row.append(name, valueCell(cam, f), el('span', { class: 'unit', role: 'gridcell' }));
    fillUnit(cam, f, row);
    return row;
  }

  function fillUnit(cam, f, row) {
    const cell = row.children[2];
    const refusal = cam.refused.get(f.n);
    if (refusal) {
      cell.replaceChildren(el('span', { class: 'why', text: '⚠ ' + refusal }));
      cell.title = refusal;
    } else {
      cell.textContent = f.t === 'Category' ? '' : rangeText(f);
      cell.title = cell.textContent;
    }
  }

  function valueCell(cam, f) {
    const cell = el('span', { class: 'val', role: 'gridcell' });
    if (f.t === 'Category') return cell;
    if (f.a === 'NI' || f.a === 'NA') {
      cell.className = 'val na';
      cell.textContent = f.a === 'NA' ? 'not available' : 'not implemented';
      return cell;
    }
    if (f.readError) {
      cell.className = 'val err';
      // The library's text names the call and the feature, which the row shows already.
      cell.textContent = f.readError.replace(/^\[\w+\]\s*(Feature \S+:\s*)?/, '');
      cell.title = f.readError;
      return cell;
    }
    if (f.t === 'Command') {
      const b = el('button', { type: 'button', text: 'Execute', disabled: !writable(f), onclick: (e) => { e.stopPropagation(); execute(cam, f); } });
      cell.append(b);
      if (f.done !== undefined) cell.append(el('span', { class: f.done ? 'done' : 'muted', text: f.done ? ' ✓ done' : ' running…' }));
      return cell;
    }
    if (f.t === 'Boolean') {
      const box = el('input', { type: 'checkbox', role: 'switch', 'aria-label': f.d || f.n, disabled: !writable(f) });
      box.checked = f.value === '1';
      box.addEventListener('click', (e) => e.stopPropagation());
      box.addEventListener('change', () => write(cam, f, box.checked ? '1' : '0'));
      cell.append(el('label', { class: 'switch' }, box, el('i')), ' ', el('span', { class: 'muted', text: box.checked ? 'on' : 'off' }));
      return cell;
    }
    if (!writable(f)) cell.className = 'val ro';
    cell.textContent = shownValue(f);
    cell.title = f.value ?? '';
    return cell;
  }

  function rowOf(name) {
    return $('rows').querySelector(`.row[data-name="${CSS.escape(name)}"]`);
  }
  function updateRow(cam, f, flash) {
    if (cam !== current) return;
    const row = rowOf(f.n);
    if (!row || row.classList.contains('editing')) return;
    const fresh = renderRow(cam, f);
    fresh.className = row.className.replace(' refused', '') + (cam.refused.has(f.n) ? ' refused' : '');
    fresh.tabIndex = row.tabIndex;
    const focused = document.activeElement === row;
    row.replaceWith(fresh);
    if (focused) fresh.focus();
    if (flash) fresh.children[1].classList.add('changed');
  }

  function markSelected(focus) {
    const cam = current;
    for (const row of $('rows').querySelectorAll('.row.sel')) { row.classList.remove('sel'); row.tabIndex = -1; }
    const row = cam && cam.selected ? rowOf(cam.selected) : null;
    if (row) {
      row.classList.add('sel');
      row.tabIndex = 0;
      if (focus) { row.focus(); row.scrollIntoView({ block: 'nearest' }); }
    }
    $('tree').tabIndex = row ? -1 : 0;
  }
  function select(name, focus) {
    if (!current) return;
    current.selected = name;
    markSelected(focus);
    renderDetail();
  }

  $('rows').addEventListener('click', (e) => {
    const row = e.target.closest('.row');
    if (!row || row.classList.contains('editing')) return;
    const f = current.byName.get(row.dataset.name);
    if (f.t === 'Category' && e.target.closest('.twist, .name')) toggle(f);
    select(row.dataset.name, true);
  });
  $('rows').addEventListener('dblclick', (e) => {
    const row = e.target.closest('.row');
    if (row && !row.classList.contains('editing')) edit(current, current.byName.get(row.dataset.name));
  });

  function toggle(f, open) {
    const cam = current;
    const isOpen = !cam.collapsed.has(f.n);
    if (open === undefined ? isOpen : !open) cam.collapsed.add(f.n); else cam.collapsed.delete(f.n);
    renderTree();
    markSelected(true);
  }

  $('tree').addEventListener('keydown', (e) => {
    const cam = current;
    if (!cam || e.target.closest('.editing') || e.altKey || e.ctrlKey || e.metaKey) return;
    const list = cam.shown || [];
    const at = list.findIndex((f) => f.n === cam.selected);
    const f = list[at];
    const go = (i) => { if (list.length) select(list[Math.max(0, Math.min(list.length - 1, i))].n, true); };
    switch (e.key) {
      case 'ArrowDown': go(at + 1); break;
      case 'ArrowUp': go(at - 1); break;
      case 'PageDown': go(at + 20); break;
      case 'PageUp': go(at - 20); break;
      case 'Home': go(0); break;
      case 'End': go(list.length - 1); break;
      case 'ArrowRight':
        if (f && f.t === 'Category') { if (cam.collapsed.has(f.n)) toggle(f, true); else go(at + 1); }
        break;
      case 'ArrowLeft':
        if (f && f.t === 'Category' && !cam.collapsed.has(f.n)) toggle(f, false);
        else if (f && f.parent && f.parent.depth > 0) select(f.parent.n, true);
        break;
      case 'Enter':
        if (!f) return;
        if (f.t === 'Category') toggle(f);
        else edit(cam, f);
        break;
      case ' ':
        if (f && f.t === 'Boolean' && writable(f)) write(cam, f, f.value === '1' ? '0' : '1');
        else if (f && f.t === 'Category') toggle(f);
        else return;
        break;
      default: return;
    }
    e.preventDefault();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === '/' && !e.target.closest('input, select, textarea') && current) {
      e.preventDefault();
      $('search').focus();
    }
  });
  $('search').addEventListener('input', () => renderTree());
  $('search').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { $('search').value = ''; renderTree(); markSelected(true); }
    if (e.key === 'Enter' || e.key === 'ArrowDown') { e.preventDefault(); markSelected(true); }
  });
  $('visibility').addEventListener('change', () => renderTree());

  // ---- editing -------------------------------------------------------------------------------
  function edit(cam, f) {
    if (f.t === 'Command') return writable(f) ? execute(cam, f) : explain(f);
    if (f.t === 'Boolean') return writable(f) ? write(cam, f, f.value === '1' ? '0' : '1') : explain(f);
    if (!EDITABLE.has(f.t)) return;
    if (!writable(f)) return explain(f);
    const row = rowOf(f.n);
    if (!row) return;
    row.classList.add('editing');
    const cell = row.children[1];
    let input;
    if (f.t === 'Enumeration') {
      input = el('select', { 'aria-label': 'New value of ' + (f.d || f.n) });
      for (const [symbolic, , available] of f.entries || []) {
        const option = el('option', { value: symbolic, text: symbolic + (available ? '' : ' (not available)'), disabled: !available });
        if (symbolic === f.value) option.selected = true;
        input.append(option);
      }
    } else {
      input = el('input', { type: 'text', value: f.value ?? '', spellcheck: 'false', 'aria-label': 'New value of ' + (f.d || f.n) });
    }
    const box = el('span', { class: 'edit' }, input);
    const slider = sliderFor(f, input);
    if (slider) box.append(slider);
    cell.replaceChildren(box);
    cell.className = 'val';
    let finished = false;
    const finish = (commit) => {
      if (finished) return;
      finished = true;
      row.classList.remove('editing');
      if (commit && input.value !== f.value) write(cam, f, input.value.trim());
      else updateRow(cam, f);
      const fresh = rowOf(f.n);
      if (fresh) { fresh.focus(); }
    };
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); e.stopPropagation(); finish(true); }
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(false); }
    });
    box.addEventListener('focusout', (e) => { if (!box.contains(e.relatedTarget)) finish(false); });
    if (f.t === 'Enumeration') input.addEventListener('change', () => finish(true));
    input.focus();
    if (input.select) input.select();
  }

  // A slider where the description asks for one (linear or logarithmic representation) and the
  // range is finite and exact in a JavaScript number.
  function sliderFor(f, input) {
    if (!NUMERIC.has(f.t) || (f.rep !== 0 && f.rep !== 1) || f.min === undefined) return null;
    const min = Number(f.min), max = Number(f.max);
    if (!Number.isFinite(min) || !Number.isFinite(max) || max <= min) return null;
    if (f.t === 'Integer' && (!Number.isSafeInteger(min) || !Number.isSafeInteger(max))) return null;
    const step = f.inc !== undefined && Number(f.inc) > 0 ? f.inc : f.t === 'Integer' ? '1' : 'any';
    const slider = el('input', { type: 'range', min: f.min, max: f.max, step, value: f.value, 'aria-label': 'Slider for ' + (f.d || f.n) });
    slider.addEventListener('input', () => { input.value = slider.value; });
    input.addEventListener('input', () => { slider.value = input.value; });
    return slider;
  }

  function applyFeatures(cam, features) {
    for (const [name, state] of Object.entries(features || {})) {
      const f = cam.byName.get(name);
      if (!f) continue;
      const before = f.value;
      for (const k of ['value', 'readError', 'min', 'max', 'inc', 'entries', 'why']) delete f[k];
      Object.assign(f, state);
      updateRow(cam, f, before !== f.value);
    }
    if (cam === current) renderDetail();
  }

  async function write(cam, f, value) {
    const r = await api(`/api/camera/${cam.id}/set`, { name: f.n, value, shown: shownNames(cam) });
    if (r.ok) {
      cam.refused.delete(f.n);
      status(`${f.n} = ${value}`);
    } else {
      cam.refused.set(f.n, why(r));
      status(`${f.n} = ${value} refused: ${why(r)}`, 1);
    }
    applyFeatures(cam, r.features);
    updateRow(cam, f);
  }

  async function execute(cam, f) {
    f.done = false;
    updateRow(cam, f);
    const r = await api(`/api/camera/${cam.id}/execute`, { name: f.n, shown: shownNames(cam) });
    if (r.ok) {
      cam.refused.delete(f.n);
      f.done = r.done !== false;
      status(`${f.n} executed` + (r.done === false ? ' (still running)' : ''));
    } else {
      delete f.done;
      cam.refused.set(f.n, why(r));
      status(`${f.n} refused: ${why(r)}`, 1);
    }
    applyFeatures(cam, r.features);
    updateRow(cam, f);
    renderDetail();
  }

  function explain(f) {
    select(f.n, true);
    const text = f.why || (f.a === 'RO' ? 'read-only now' : f.a === 'NA' ? 'not available now' : f.a === 'NI' ? 'not implemented by this camera' : 'not writable');
    status(`${f.d || f.n}: ${text}`, 2);
  }

  // ---- detail and chart ----------------------------------------------------------------------
  function renderDetail() {
    const cam = current;
    const body = $('detail-body');
    const f = cam && cam.selected ? cam.byName.get(cam.selected) : null;
    if (!f) return;
    const dl = el('dl');
    const add = (k, v) => { if (v !== undefined && v !== '') dl.append(el('dt', { text: k }), el('dd', { text: v })); };
    add('Type', f.t);
    if (f.t !== 'Category') add('Access', { RW: 'read/write', RO: 'read-only', WO: 'write-only', NA: 'not available', NI: 'not implemented' }[f.a] || f.a);
    add('Value', f.value !== undefined ? shownValue(f) + (f.unit ? ' ' + f.unit : '') : undefined);
    if (f.min !== undefined && !(unbounded(f.min) && unbounded(f.max))) add('Range', (f.t === 'Float' ? floatText(f.min, f) : f.min) + ' … ' + (f.t === 'Float' ? floatText(f.max, f) : f.max));
    if (f.inc !== undefined) add('Increment', f.t === 'Float' ? floatText(f.inc, f) : f.inc);
    if (f.entries) add('Entries', f.entries.map(([s, , a]) => s + (a ? '' : ' (n/a)')).join(', '));
    add('Visibility', ['Beginner', 'Expert', 'Guru', 'Invisible'][f.vis]);
    if (f.poll !== undefined) add('Polling', f.poll + ' ms');
    const kids = [el('h3', { text: f.d || f.n }), el('div', { class: 'nm', text: f.n }), dl];
    if (f.tip) kids.push(el('p', { text: f.tip }));
    if (f.desc) kids.push(el('p', { class: 'muted', text: f.desc }));
    if (f.t !== 'Category' && !writable(f) && f.a !== 'NI') {
      kids.push(el('p', { class: 'lock', text: f.why ? 'Not writable: ' + f.why : f.a === 'NA' ? 'Not available in the camera\'s current mode.' : 'Read-only.' }));
    }
    if (cam.refused.has(f.n)) kids.push(el('p', { class: 'bad', text: 'Refused: ' + cam.refused.get(f.n) }));
    if (NUMERIC.has(f.t) && f.value !== undefined) {
      kids.push(el('button', { type: 'button', id: 'chart-start', text: cam.charted === f.n ? 'Charting' : 'Chart over time', disabled: cam.charted === f.n, onclick: () => startChart(cam, f) }));
    }
    body.replaceChildren(...kids);
  }

  // The camera's own panel: its identity and the link's counters since the page opened it.
  let infoShown = false;
  function showInfo(on) {
    infoShown = on;
    $('tab-feature').setAttribute('aria-selected', String(!on));
    $('tab-info').setAttribute('aria-selected', String(on));
    $('detail-body').hidden = on;
    $('info-body').hidden = !on;
    if (on && current) renderInfo(current);
  }
  $('tab-feature').addEventListener('click', () => showInfo(false));
  $('tab-info').addEventListener('click', () => showInfo(true));
  const LINK_STATS = [['exchanges', 'Exchanges', 'GenCP commands answered'], ['resends', 'Resends', 'commands sent again after a time-out or a damaged answer'],
    ['damaged', 'Damaged', 'damaged answers dropped'], ['timeouts', 'Time-outs', 'commands that got no answer'],
    ['pending', 'Pending', 'pending acknowledges: the camera asked for more time'], ['rateChanges', 'Rate changes', 'baud-rate changes of the link'],
    ['losses', 'Losses', 'link losses the heartbeat reported'], ['reconnects', 'Reconnects', 'connected again after a loss']];
  function renderInfo(cam) {
    if (!infoShown || cam !== current) return;
    const pairs = (rows) => {
      const dl = el('dl');
      for (const [k, v, title, key] of rows) if (v !== undefined && v !== '') dl.append(el('dt', { text: k, title }), el('dd', { text: v, 'data-stat': key }));
      return dl;
    };
    const link = cam.link || {};
    const shown = LINK_STATS.filter(([key]) => link[key] !== undefined);
    $('info-body').replaceChildren(
      el('h3', { text: `${cam.model} · ${cam.serial}` }), el('div', { class: 'nm', text: cam.vendor }),
      pairs([['Firmware', cam.version], ['User name', cam.user], ['Port', cam.port], ['Rate', cam.baud && cam.baud + ' Bd'], ['State', cam.state],
        ['Description', descriptionText(cam.description), 'how the connect read the camera\'s description', 'description']]),
      el('h4', { text: 'Link' }),
      shown.length ? pairs(shown.map(([key, label, title]) => [label, Number(link[key]).toLocaleString(), title, key]))
        : el('p', { class: 'muted', text: 'No statistics yet.' }));
  }

  function startChart(cam, f) {
    cam.charted = f.n;
    cam.chart = [[Date.now(), Number(f.value)]];
    $('chart-box').hidden = false;
    $('chart-title').textContent = (f.d || f.n) + (f.unit ? ' (' + f.unit + ')' : '');
    watch(cam);
    drawChart(cam);
    renderDetail();
  }
  $('chart-stop').addEventListener('click', () => {
    if (!current) return;
    current.charted = null;
    $('chart-box').hidden = true;
    watch(current);
    renderDetail();
  });

  function drawChart(cam) {
    const canvas = $('chart');
    const ratio = window.devicePixelRatio || 1;
    const w = canvas.clientWidth || 300, h = canvas.clientHeight || 140;
    canvas.width = w * ratio; canvas.height = h * ratio;
    const g = canvas.getContext('2d');
    g.scale(ratio, ratio);
    g.clearRect(0, 0, w, h);
    const points = cam.chart.slice(-240);
    if (!points.length) return;
    let lo = Math.min(...points.map((p) => p[1])), hi = Math.max(...points.map((p) => p[1]));
    if (lo === hi) { lo -= 1; hi += 1; }
    const t0 = points[0][0], t1 = Math.max(points[points.length - 1][0], t0 + 1000);
    const x = (t) => 34 + (w - 40) * (t - t0) / (t1 - t0);
    const y = (v) => 6 + (h - 20) * (1 - (v - lo) / (hi - lo));
    g.strokeStyle = '#e3e6ea'; g.fillStyle = '#6a7383'; g.font = '10px sans-serif';
    for (const v of [lo, (lo + hi) / 2, hi]) {
      g.beginPath(); g.moveTo(34, y(v)); g.lineTo(w - 4, y(v)); g.stroke();
      g.fillText(String(Number(v.toPrecision(4))), 2, y(v) + 3);
    }
    g.fillText(((t1 - t0) / 1000).toFixed(0) + ' s', w - 30, h - 3);
    g.strokeStyle = '#1f6feb'; g.lineWidth = 1.5; g.beginPath();
    points.forEach((p, i) => (i ? g.lineTo(x(p[0]), y(p[1])) : g.moveTo(x(p[0]), y(p[1]))));
    g.stroke();
  }

  // ---- configuration -------------------------------------------------------------------------
  $('save').addEventListener('click', () => {
    const link = el('a', { href: `/api/camera/${current.id}/config`, download: `${current.serial || 'camera'}.txt` });
    document.body.append(link);
    link.click();
    link.remove();
    status(`Configuration of ${current.serial} saved`);
  });

  function dialog(title, body, okText) {
    const d = $('dialog');
    $('dialog-title').textContent = title;
    $('dialog-body').replaceChildren(...[body].flat());
    $('dialog-ok').textContent = okText || 'OK';
    $('dialog-ok').hidden = okText === null;
    d.returnValue = '';
    d.showModal();
    return new Promise((resolve) => d.addEventListener('close', () => resolve(d.returnValue === 'ok'), { once: true }));
  }

  async function readConfig(input) {
    const file = input.files[0];
    input.value = '';
    if (!file) return null;
    if (file.size > 1024 * 1024) { status(`${file.name} is larger than 1 MiB: not a configuration file`, 1); return null; }
    return { name: file.name, text: await file.text() };
  }

  function compareTable(r) {
    const differ = r.lines.filter((l) => !l.same && !l.selected);
    const selected = r.lines.filter((l) => l.selected).length;
    const rows = differ.map((l) => el('tr', {}, el('td', { text: l.name }), el('td', { text: l.error || l.camera }), el('td', { class: l.error ? 'fail' : 'diff', text: l.file })));
    return [
      el('p', { text: `${r.lines.length} features in the file, ${differ.length} differ from the camera.` +
        (selected ? ` ${selected} line(s) of selectors and the features they select are compared by the load itself.` : '') }),
      differ.length ? el('div', { class: 'scroll' }, el('table', {}, el('thead', {}, el('tr', {}, el('th', { text: 'Feature' }), el('th', { text: 'Camera' }), el('th', { text: 'File' }))), el('tbody', {}, ...rows))) : el('p', { class: 'okc', text: 'The camera matches the file.' }),
    ];
  }

  $('compare').addEventListener('click', () => $('file-compare').click());
  $('file-compare').addEventListener('change', async () => {
    const cam = current;
    const file = await readConfig($('file-compare'));
    if (!file) return;
    const r = await api(`/api/camera/${cam.id}/compare`, file.text, true);
    if (!r.ok) return status('Compare failed: ' + why(r), 1);
    await dialog(`${cam.serial} compared with ${file.name}`, compareTable(r), null);
  });

  $('load').addEventListener('click', () => $('file-config').click());
  $('file-config').addEventListener('change', async () => {
    const cam = current;
    const file = await readConfig($('file-config'));
    if (!file) return;
    const diff = await api(`/api/camera/${cam.id}/compare`, file.text, true);
    if (!diff.ok) return status('Reading the camera failed: ' + why(diff), 1);
    if (!(await dialog(`Load ${file.name} into ${cam.serial}?`, compareTable(diff), 'Load'))) return;
    const r = await api(`/api/camera/${cam.id}/load?file=${encodeURIComponent(file.name)}`, file.text, true);
    const rows = (r.lines || []).map((l) => el('tr', {}, el('td', { text: l.name }), el('td', { text: l.value }), el('td', { class: l.ok ? 'okc' : 'fail', text: l.ok ? 'applied' : l.reason })));
    status(`${file.name} loaded into ${cam.serial}: ` + (r.failed ? `${r.failed} line(s) failed` : 'every line applied'), r.failed ? 2 : 3);
    await refreshShown(cam);
    await dialog(`${file.name} loaded`, [el('p', { text: r.failed ? `${r.failed} line(s) failed.` : 'Every line was applied.' }),
      el('div', { class: 'scroll' }, el('table', {}, el('tbody', {}, ...rows)))], null);
  });

  async function refreshShown(cam) {
    const r = await api(`/api/camera/${cam.id}/refresh`, { names: cam.features.filter((f) => f.t !== 'Category').map((f) => f.n) });
    if (r.ok) applyFeatures(cam, r.features);
  }

  // ---- firmware ------------------------------------------------------------------------------
  $('firmware').addEventListener('click', () => $('file-firmware').click());
  $('file-firmware').addEventListener('change', async () => {
    const cam = current;
    const input = $('file-firmware');
    const file = input.files[0];
    input.value = '';
    if (!file) return;
    const version = (cam.byName.get('DeviceVersion') || {}).value || cam.version;
    const ok = await dialog('Upgrade the firmware?', [
      el('table', {}, el('tbody', {},
        el('tr', {}, el('th', { text: 'Camera' }), el('td', { text: `${cam.vendor} ${cam.model}` })),
        el('tr', {}, el('th', { text: 'Serial number' }), el('td', { text: cam.serial })),
        el('tr', {}, el('th', { text: 'Port' }), el('td', { text: cam.port })),
        el('tr', {}, el('th', { text: 'Firmware now' }), el('td', { text: version })),
        el('tr', {}, el('th', { text: 'File' }), el('td', { text: `${file.name}, ${file.size.toLocaleString()} bytes` })))),
      el('p', { class: 'muted', text: 'The upgrade goes on if this page closes; brindle studio does not end while the camera writes its flash.' }),
    ], 'Upgrade');
    if (!ok) return;
    cam.upgrade = { progress: 0, sent: 0, size: file.size, phase: 'transfer', before: version };
    renderUpgrade(cam);
    const r = await api(`/api/camera/${cam.id}/upgrade?file=${encodeURIComponent(file.name)}`, file, true);
    if (!r.ok) {
      cam.upgrade = { failed: true, reason: why(r), progress: 0, size: file.size };
      renderUpgrade(cam);
      status('Upgrade refused: ' + why(r), 1);
    } else {
      status(`Upgrading ${cam.serial} with ${file.name}`);
    }
  });

  const clock = (s) => { s = Math.max(0, Math.round(s)); return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0'); };
  function renderUpgrade(cam) {
    const u = cam.upgrade;
    const box = $('upgrade');
    if (cam !== current) return;
    box.hidden = !u;
    if (!u) return;
    const bar = box.querySelector('.bar');
    bar.className = 'bar' + (u.done && u.ok ? ' done' : '') + (u.failed || (u.done && !u.ok) ? ' failed' : '');
    bar.setAttribute('aria-valuenow', u.progress);
    $('up-bar').style.width = u.progress + '%';
    let text = `${u.progress}%`;
    if (u.phase === 'transfer' && !u.done) text += ` · ${(u.sent || 0).toLocaleString()} of ${(u.size || 0).toLocaleString()} bytes sent`;
    else if (!u.done) text += ' · camera writing its flash';
    if (u.left !== undefined && !u.done) text += ` · ${clock(u.left)} left`;
    if (u.cameraError) text += ` · camera error number ${u.cameraError}`;
    if (u.done && u.ok) text += ` · done: firmware ${u.before || '?'} → ${u.after || '?'}`;
    if (u.failed || (u.done && !u.ok)) text += ' · failed: ' + (u.reason || u.status || '');
    $('up-title').textContent = 'Firmware';
    $('up-text').textContent = text;
    // Only the transfer can be stopped; the camera's flash write never is.
    $('up-cancel').hidden = !!(u.done || u.failed || (u.phase && u.phase !== 'transfer'));
  }
  $('up-cancel').addEventListener('click', async () => {
    const cam = current;
    const r = await api(`/api/camera/${cam.id}/cancel-upgrade`, {});
    status(r.ok ? `Upgrade of ${cam.serial} cancelled: the camera may need another upgrade` : 'Cannot cancel: ' + why(r), r.ok ? 2 : 1);
  });

  // ---- release -------------------------------------------------------------------------------
  $('release').addEventListener('click', async () => {
    const cam = current;
    const r = await api('/api/close', { camera: cam.id });
    if (!r.ok) return status('Could not release the camera: ' + why(r), 1);
    dropCamera(cam.id, `${cam.serial} released: its port is free for other programs`);
  });
  function dropCamera(id, text) {
    cams.delete(id);
    if (current && current.id === id) current = null;
    if (currentTerm) renderTabs();
    else show(current ? current.id : [...cams.keys()][0]);
    renderFound();
    if (text) {
      status(text);
      $('empty-note').textContent = text;
    }
  }

  function banner(text, info) {
    const b = $('banner');
    b.hidden = !text;
    b.className = info ? 'info' : '';
    b.textContent = text || '';
  }

  // ---- serial terminal -----------------------------------------------------------------------
  async function loadPorts() {
    try {
      const r = await api('/api/ports');
      const select = $('term-port');
      const chosen = select.value;
      select.replaceChildren(...(r.ports || []).map((p) => el('option', { value: p, text: p })));
      if (chosen) select.value = chosen;
      $('term-start').disabled = !(r.ports || []).length;
    } catch (e) { /* the list stays as it was */ }
  }
  $('term-start').addEventListener('click', async () => {
    const port = $('term-port').value;
    if (!port) return;
    const r = await api('/api/terminal/open', { port, baud: Number($('term-baud').value) });
    if (!r.ok) return status(`Terminal on ${port} refused: ${why(r)}`, 1);
    const t = { id: r.terminal, port, out: [], history: [], at: 0 };
    terms.set(t.id, t);
    showTerm(t.id);
    status(`Terminal open on ${port} at ${$('term-baud').value} Bd`);
  });
  function showTerm(id) {
    currentTerm = terms.get(id) || null;
    if (!currentTerm) return show(undefined);
    current = null;
    $('empty').hidden = true;
    $('camera').hidden = true;
    $('terminal').hidden = false;
    $('term-title').textContent = 'Serial terminal · ' + currentTerm.port;
    const out = $('term-out');
    out.replaceChildren(...currentTerm.out.map(([cls, text]) => el('span', { class: cls, text })));
    out.scrollTop = out.scrollHeight;
    renderTabs();
    renderFound();
    $('term-in').focus();
  }
  function termAppend(t, cls, text) {
    t.out.push([cls, text]);
    if (t.out.length > 2000) t.out.splice(0, t.out.length - 2000);
    if (t !== currentTerm) return;
    const out = $('term-out');
    const stick = out.scrollTop + out.clientHeight >= out.scrollHeight - 4;
    out.append(el('span', { class: cls, text }));
    if (stick) out.scrollTop = out.scrollHeight;
  }
  $('term-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const t = currentTerm;
    if (!t) return;
    const text = $('term-in').value;
    if (text) { t.history.push(text); t.at = t.history.length; }
    $('term-in').value = '';
    const r = await api(`/api/terminal/${t.id}/send`, { text, eol: $('term-eol').value });
    if (!r.ok) termAppend(t, 'err', `[${why(r)}]\n`);
  });
  $('term-in').addEventListener('keydown', (e) => {
    const t = currentTerm;
    if (!t || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return;
    e.preventDefault();
    t.at = Math.max(0, Math.min(t.history.length, t.at + (e.key === 'ArrowUp' ? -1 : 1)));
    $('term-in').value = t.history[t.at] || '';
  });
  $('term-clear').addEventListener('click', () => { if (currentTerm) { currentTerm.out = []; $('term-out').replaceChildren(); } });
  $('term-close').addEventListener('click', async () => {
    const t = currentTerm;
    if (!t) return;
    await api(`/api/terminal/${t.id}/close`, {});
    terms.delete(t.id);
    currentTerm = null;
    show([...cams.keys()][0]);
    status(`Terminal on ${t.port} closed`);
  });

  // ---- events --------------------------------------------------------------------------------
  function connectEvents() {
    const source = new EventSource('/api/events');
    source.addEventListener('open', () => { $('live').textContent = 'live'; $('live').classList.add('on'); });
    source.addEventListener('error', () => { $('live').textContent = 'offline'; $('live').classList.remove('on'); });
    const on = (type, handler) => source.addEventListener(type, (e) => handler(JSON.parse(e.data)));
    on('values', (d) => {
      const cam = cams.get(d.camera);
      if (!cam) return;
      for (const [name, value] of Object.entries(d.values)) {
        const f = cam.byName.get(name);
        if (!f) continue;
        const changed = f.value !== value;
        f.value = value;
        delete f.readError;
        if (changed) updateRow(cam, f, true);
        if (cam.charted === name) {
          cam.chart.push([d.time, Number(value)]);
          if (cam.chart.length > 1000) cam.chart.splice(0, cam.chart.length - 1000);
          if (cam === current) drawChart(cam);
        }
        if (cam === current && cam.selected === name && changed) renderDetail();
      }
    });
    on('link', (d) => {
      const cam = cams.get(d.camera);
      if (!cam) return;
      cam.state = d.state === 'lost' ? 'lost' : 'open';
      renderTabs();
      if (d.state === 'lost') {
        const again = cam.banner && d.reason;
        cam.banner = `Link to ${cam.serial} on ${d.port} lost: reconnecting when the camera returns…` + (d.reason ? ` (last try: ${d.reason})` : '');
        if (!again) status(cam.banner, 1);
      } else {
        cam.banner = '';
        status(`${cam.serial} is back on ${d.port}`);
        refreshShown(cam);
      }
      if (cam === current) banner(cam.banner);
    });
    on('upgrade', (d) => {
      const cam = cams.get(d.camera);
      if (!cam) return;
      cam.upgrade = d;
      renderUpgrade(cam);
      if (d.done) {
        status(d.ok ? `Upgrade of ${cam.serial} done: firmware ${d.before} → ${d.after}` : `Upgrade of ${cam.serial} failed: ${d.reason || d.status}`, d.ok ? 3 : 1);
        if (d.ok) refreshShown(cam);
      }
    });
    on('poll', (d) => {
      const text = d.slowdown > 1 ? `Polling slowed ×${d.slowdown}: the line is busy (${Math.round(d.busy * 100)} %)` : 'Polling at full rate';
      $('poll-text').textContent = text;
      $('poll-text').classList.toggle('slow', d.slowdown > 1);
      log(text, d.slowdown > 1 ? 2 : 4);
    });
    on('cameras', (d) => {
      found = d;
      syncOpen(d.open);
    });
    on('stats', (d) => {
      const cam = cams.get(d.camera);
      if (!cam) return;
      cam.link = d.link;
      renderInfo(cam);
    });
    on('terminal', (d) => {
      const t = terms.get(d.terminal);
      if (!t) return;
      if (d.data) termAppend(t, '', d.data);
      if (d.sent) termAppend(t, 'sent', d.sent.endsWith('\n') ? d.sent : d.sent + '\n');
      if (d.error) termAppend(t, 'err', `[${d.error}]\n`);
    });
    on('log', (d) => {
      for (const r of d.records) {
        if (r.dropped) log(`(${r.dropped} library records left out: too many at once)`, 2, true);
        log(r.text, Math.max(1, Math.min(r.level - 1, 4)), true);
      }
    });
    on('command', (d) => {
      const cam = cams.get(d.camera);
      const f = cam && cam.byName.get(d.name);
      if (!f) return;
      f.done = d.done;
      if (d.reason) cam.refused.set(f.n, d.reason);
      updateRow(cam, f);
      status(d.done ? `${f.n} done` : `${f.n}: ${d.reason}`, d.done ? 3 : 2);
      if (d.done) refreshShown(cam);
    });
    on('released', (d) => {
      if (cams.has(d.camera)) dropCamera(d.camera, `${d.serial || 'The camera'} on ${d.port} was released (${d.reason}): its port is free for other programs`);
    });
  }

  // ---- start ---------------------------------------------------------------------------------
  async function start() {
    connectEvents();
    loadPorts();
    const state = await api('/api/state');
    found = state;
    renderFound();
    syncOpen(state.open);
    show(state.open.length ? state.open[0].id : undefined);
    status(state.discovered ? `${state.cameras.length} camera(s) found` : 'Discovering cameras…');
  }
  start().catch((e) => status('Could not reach brindle studio: ' + e.message, 1));
})();
