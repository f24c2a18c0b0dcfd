// <vusk-viewer src="package.vusk">: a package's folder tree and table, its
// check and its downloads, rendered as the element's own children (no
// shadow root), so the host page's styles, search and tests reach them.
// `src` is read by HTTP range requests (the whole file where the server has
// none); openFile(blob) opens a Blob or File instead.
import { open, prepare, defaultSettings } from './vusk.js';
import { writeZip } from './zip.js';

// Rows added to the table at a time: a few screens, so that a folder of any
// size is laid out as fast as a small one.
const kChunkRows = 200;

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (value === true) node.setAttribute(key, '');
    else if (value !== false && value !== undefined && value !== null) node.setAttribute(key, value);
  }
  for (const child of [].concat(children)) if (child) node.append(child);
  return node;
}

function pad(n) { return String(n).padStart(2, '0'); }

// The package's local time as `vusk list --json` writes it.
export function isoLocal(date) {
  return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate()) + 'T' +
      pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds());
}

function sizeText(n) { return n.toLocaleString('en-US'); }

function countText(n, one, many) { return sizeText(n) + ' ' + (n === 1 ? one : many); }

function shortSize(n) {
  if (n < 1024) return n + ' B';
  const units = ['KiB', 'MiB', 'GiB'];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; ++u; }
  return v.toFixed(v < 10 ? 1 : 0) + ' ' + units[u];
}

function baseName(path) { return path.slice(path.lastIndexOf('/') + 1); }

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = el('a', { href: url, download: name, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The folder tree from the listing's folders ("A/B/", each entry's folder
// by index): the names themselves are not read. `files` holds entry
// indices in listing order.
function buildTree(listing) {
  const root = { name: '', path: '', folders: new Map(), files: [], parent: null, count: 0 };
  const byIndex = listing.folders.map((path) => {
    let folder = root;
    for (let start = 0; start < path.length;) {
      const end = path.indexOf('/', start);
      const part = path.slice(start, end);
      let next = folder.folders.get(part);
      if (!next) {
        next = { name: part, path: path.slice(0, end + 1), folders: new Map(), files: [], parent: folder, count: 0 };
        folder.folders.set(part, next);
      }
      folder = next;
      start = end + 1;
    }
    return folder;
  });
  for (let i = 0; i < listing.count; ++i) byIndex[listing.folder(i)].files.push(i);
  countEntries(root);
  return root;
}

// Each folder's count: the entries below it, at any depth.
function countEntries(folder) {
  folder.count = folder.files.length;
  for (const sub of folder.folders.values()) folder.count += countEntries(sub);
  return folder.count;
}

// The entry indices below `folder`, at any depth.
function folderEntries(folder, out = []) {
  for (const i of folder.files) out.push(i);
  for (const sub of folder.folders.values()) folderEntries(sub, out);
  return out;
}

function byName(a, b) { return a.name < b.name ? -1 : a.name > b.name ? 1 : 0; }

export class VuskViewer extends HTMLElement {
  static get observedAttributes() { return ['src']; }

  constructor() {
    super();
    this.package = null;
    this.settings = Object.assign({}, defaultSettings);
    this._source = null;
    this._folder = null;
    this._rows = [];
    this._shown = 0;
    this._busy = false;
    this._built = false;
    this._opening = 0;
    this._operation = null;  // the check or download running, if any
  }

  connectedCallback() {
    if (!this._built) this._build();
    prepare();
    const src = this.getAttribute('src');
    if (src && !this._source) this.openUrl(src);
  }

  attributeChangedCallback(name, old, value) {
    if (name === 'src' && this._built && value && value !== old) this.openUrl(value);
  }

  disconnectedCallback() {
    if (this.package) this.package.close();
    this.package = null;
  }

  openFile(blob) { return this._open(blob); }

  openUrl(url) { return this._open({ url }); }

  _build() {
    this._built = true;
    this.classList.add('vusk-viewer');
    this.textContent = '';
    const setting = (key, label) => el('label', { class: 'vusk-setting' }, [
      el('input', { type: 'checkbox', name: key, checked: this.settings[key] === 1 }), ' ' + label]);
    this._form = el('form', { class: 'vusk-settings-form', onchange: () => this._applySettings(), onsubmit: (e) => e.preventDefault() }, [
      setting('CRC', 'Check the body checksum on opening (CRC)'),
      setting('ChangeName', 'Name the manifest pair after the product (ChangeName)'),
      setting('Modify', 'List the generated rebuild script (Modify)'),
      el('label', { class: 'vusk-setting' }, ['Code page of stored names (CodePage) ',
        el('input', { type: 'number', name: 'CodePage', min: '0', max: '65535', value: String(this.settings.CodePage), inputmode: 'numeric' })]),
      el('button', { type: 'button', class: 'vusk-defaults', text: 'Defaults', onclick: () => this._resetSettings() }),
    ]);
    this._title = el('h2', { class: 'vusk-title', text: 'No package open' });
    this._filter = el('input', { type: 'search', class: 'vusk-filter', placeholder: 'Filter names', 'aria-label': 'Filter names', oninput: () => this._render() });
    this._flat = el('input', { type: 'checkbox', class: 'vusk-flat', onchange: () => this._render() });
    this._checkButton = el('button', { type: 'button', class: 'vusk-check', text: 'Check', title: 'Body checksum and every entry, as vusk test', onclick: () => this.check() });
    this._getButton = el('button', { type: 'button', class: 'vusk-download', text: 'Download', title: 'The selected entry, or the selected folder as .zip', onclick: () => this._downloadSelected() });
    this._zipButton = el('button', { type: 'button', class: 'vusk-zip', text: 'Download all as .zip', onclick: () => this._downloadShown() });
    this._status = el('p', { class: 'vusk-status', role: 'status', 'aria-live': 'polite' });
    this._error = el('p', { class: 'vusk-error', role: 'alert', hidden: true });
    this._progress = el('progress', { class: 'vusk-progress', hidden: true, max: '1', value: '0' });
    this._report = el('pre', { class: 'vusk-report', hidden: true });
    this._tree = el('ul', { class: 'vusk-tree', role: 'tree', 'aria-label': 'Folders', onkeydown: (e) => this._treeKey(e) });
    this._tbody = el('tbody', { onkeydown: (e) => this._tableKey(e), onclick: (e) => this._tableClick(e), ondblclick: (e) => this._tableActivate(e) });
    this._path = el('nav', { class: 'vusk-path', 'aria-label': 'Folder' });
    this._table = el('table', { class: 'vusk-table', 'aria-label': 'Entries' }, [
      el('thead', {}, el('tr', {}, [
        el('th', { class: 'vusk-col-name', scope: 'col', text: 'Name' }),
        el('th', { class: 'vusk-col-size', scope: 'col', text: 'Size' }),
        el('th', { class: 'vusk-col-time', scope: 'col', text: 'Modified' })])),
      this._tbody]);
    this._more = el('p', { class: 'vusk-more', hidden: true }, [
      el('button', { type: 'button', text: 'Show more', onclick: () => this._renderMore() })]);
    this.append(
        el('div', { class: 'vusk-bar' }, [
          this._title,
          el('div', { class: 'vusk-actions' }, [
            this._filter,
            el('label', { class: 'vusk-flat-label' }, [this._flat, ' All files']),
            this._getButton, this._zipButton, this._checkButton]),
          el('details', { class: 'vusk-settings' }, [el('summary', { text: 'Settings' }), this._form])]),
        this._error, this._progress, this._status, this._report,
        el('div', { class: 'vusk-main' }, [
          el('details', { class: 'vusk-folders', open: true }, [el('summary', { text: 'Folders' }), this._tree]),
          el('div', { class: 'vusk-listing' }, [this._path, el('div', { class: 'vusk-table-wrap' }, this._table), this._more])]));
    this._observer = new IntersectionObserver((items) => {
      if (items.some((i) => i.isIntersecting)) this._renderMore();
    });
    this._observer.observe(this._more);
    this._setBusy(false);
  }

  _readSettings() {
    const f = this._form.elements;
    const code = Number(f.CodePage.value);
    return {
      CRC: f.CRC.checked ? 1 : 0,
      ChangeName: f.ChangeName.checked ? 1 : 0,
      Modify: f.Modify.checked ? 1 : 0,
      CodePage: Number.isInteger(code) && code >= 0 ? code : defaultSettings.CodePage,
    };
  }

  _applySettings() {
    this.settings = this._readSettings();
    if (this._source) this._open(this._source);
  }

  _resetSettings() {
    const f = this._form.elements;
    for (const key of ['CRC', 'ChangeName', 'Modify']) f[key].checked = defaultSettings[key] === 1;
    f.CodePage.value = String(defaultSettings.CodePage);
    this._applySettings();
  }

  _setBusy(busy) {
    this._busy = busy;
    const none = !this.package;
    this._checkButton.disabled = busy || none;
    this._getButton.disabled = busy || none || !this._selectedRow();
    this._zipButton.disabled = busy || none;
  }

  _selectedRow() { return this._tbody.querySelector('tr[aria-selected="true"]'); }

  _showError(message) {
    this._error.textContent = message;
    this._error.hidden = !message;
  }

  _showProgress(p, label) {
    this._progress.hidden = false;
    this._progress.max = Math.max(p.total, 1);
    this._progress.value = Math.min(p.done, p.total);
    const percent = p.total ? Math.floor(100 * Math.min(p.done, p.total) / p.total) : 0;
    this._status.textContent = label + ' ' + percent + '%';
  }

  async _open(source) {
    const ticket = ++this._opening;
    this._source = source;
    // A check or download of the package open until now ends with it, said
    // in the status line, not as a failure.
    const cancelled = this._operation;
    if (cancelled) {
      cancelled.cancelled = true;
      this._operation = null;
    }
    const note = cancelled ? cancelled.what + ' of ' + cancelled.packageName + ' cancelled' : '';
    if (cancelled) this.dispatchEvent(new CustomEvent('vusk-cancel', { detail: { message: note }, bubbles: true }));
    this._cancelNote = note || this._cancelNote;
    if (this.package) this.package.close();
    this.package = null;
    this._showError('');
    this._report.hidden = true;
    this._progress.hidden = true;
    this._setBusy(true);
    this._status.textContent = 'Opening…';
    let pkg;
    try {
      pkg = await open(source, this.settings);
    } catch (e) {
      if (ticket !== this._opening) return;
      this._title.textContent = 'No package open';
      this._status.textContent = this._takeCancelNote();
      this._tree.textContent = '';
      this._tbody.textContent = '';
      this._path.textContent = '';
      this._more.hidden = true;
      this._showError(e.message);
      this._setBusy(false);
      this.dispatchEvent(new CustomEvent('vusk-error', { detail: { message: e.message, code: e.code }, bubbles: true }));
      return;
    }
    if (ticket !== this._opening) { pkg.close(); return; }
    this.package = pkg;
    const listing = pkg.listing;
    this._root = buildTree(listing);
    this._title.textContent = pkg.name + ' — ' + pkg.product;
    const notes = [pkg.warning, this._takeCancelNote()].filter((n) => n);
    this._status.textContent = [countText(listing.count, 'entry', 'entries') + ', ' +
        sizeText(listing.totalSize()) + ' bytes'].concat(notes).join(' — ');
    this._renderTree();
    this._showFolder(this._root);
    this._setBusy(false);
    this.dispatchEvent(new CustomEvent('vusk-open', { detail: { package: pkg }, bubbles: true }));
  }

  // What the last open cut short, said once.
  _takeCancelNote() {
    const note = this._cancelNote || '';
    this._cancelNote = '';
    return note;
  }

  // A folder chosen in the tree is shown as a folder, whatever the table
  // showed before.
  _chooseFolder(folder) {
    if (this._flat.checked || this._filter.value !== '') {
      this._flat.checked = false;
      this._filter.value = '';
    }
    this._showFolder(folder);
  }

  // --- The tree ---
  _renderTree() {
    this._tree.textContent = '';
    this._treeItems = new Map();
    const item = (folder, level) => {
      const label = el('span', { class: 'vusk-tree-label', text: folder === this._root ? this.package.name : folder.name });
      const li = el('li', { role: 'treeitem', 'aria-level': String(level), tabindex: '-1', 'data-path': folder.path }, label);
      li._folder = folder;
      this._treeItems.set(folder, li);
      label.addEventListener('click', (e) => { e.stopPropagation(); this._chooseFolder(folder); li.focus(); });
      if (folder.folders.size) {
        li.setAttribute('aria-expanded', level <= 1 ? 'true' : 'false');
        const group = el('ul', { role: 'group' });
        for (const sub of [...folder.folders.values()].sort(byName)) group.append(item(sub, level + 1));
        li.append(group);
        label.addEventListener('dblclick', () => this._toggle(li));
      }
      return li;
    };
    this._tree.append(item(this._root, 1));
  }

  _toggle(li, open) {
    if (!li.hasAttribute('aria-expanded')) return;
    const now = li.getAttribute('aria-expanded') === 'true';
    li.setAttribute('aria-expanded', String(open === undefined ? !now : open));
  }

  _visibleTreeItems() {
    return [...this._tree.querySelectorAll('li')].filter((li) => {
      for (let p = li.parentElement.closest('li'); p; p = p.parentElement.closest('li')) {
        if (p.getAttribute('aria-expanded') === 'false') return false;
      }
      return true;
    });
  }

  _treeKey(e) {
    const li = e.target.closest('li[role=treeitem]');
    if (!li) return;
    const items = this._visibleTreeItems();
    const i = items.indexOf(li);
    const go = (target) => { if (target) { target.focus(); this._chooseFolder(target._folder); } };
    switch (e.key) {
      case 'ArrowDown': go(items[i + 1]); break;
      case 'ArrowUp': go(items[i - 1]); break;
      case 'Home': go(items[0]); break;
      case 'End': go(items[items.length - 1]); break;
      case 'ArrowRight':
        if (li.getAttribute('aria-expanded') === 'false') this._toggle(li, true);
        else if (li.getAttribute('aria-expanded') === 'true') go(li.querySelector('li'));
        break;
      case 'ArrowLeft':
        if (li.getAttribute('aria-expanded') === 'true') this._toggle(li, false);
        else go(li.parentElement.closest('li'));
        break;
      case 'Enter': this._focusTable(); break;
      default: return;
    }
    e.preventDefault();
  }

  // --- The table ---
  _showFolder(folder) {
    this._folder = folder;
    for (const [f, li] of this._treeItems) {
      li.setAttribute('aria-selected', String(f === folder));
      li.tabIndex = f === folder ? 0 : -1;
    }
    for (let p = folder.parent; p; p = p.parent) this._toggle(this._treeItems.get(p), true);
    this._render();
  }

  _render() {
    if (!this.package) return;
    const listing = this.package.listing;
    const filter = this._filter.value.trim().toLowerCase();
    const flat = this._flat.checked || filter !== '';
    let rows;
    if (flat) {
      // Every entry in the module's order, full names.
      if (filter) {
        const names = listing.names();
        rows = [];
        for (let i = 0; i < listing.count; ++i) {
          if (names[i].toLowerCase().includes(filter)) rows.push({ entry: i, full: true });
        }
      } else {
        rows = new Array(listing.count);
        for (let i = 0; i < listing.count; ++i) rows[i] = { entry: i, full: true };
      }
      this._zipButton.textContent = filter ? 'Download shown as .zip' : 'Download all as .zip';
    } else {
      const folder = this._folder;
      // Names of one folder sort as their last parts do. Many are decoded
      // faster at once than one by one.
      let name;
      if (folder.files.length > 1000) {
        const all = listing.names();
        name = (i) => all[i];
      } else {
        const some = new Map(folder.files.map((i) => [i, listing.name(i)]));
        name = (i) => some.get(i);
      }
      const files = folder.files.slice().sort((a, b) => {
        const x = name(a);
        const y = name(b);
        return x < y ? -1 : x > y ? 1 : 0;
      }).map((i) => ({ entry: i }));
      rows = [...folder.folders.values()].sort(byName).map((f) => ({ folder: f, label: f.name + '/' }))
          .concat(files);
      if (folder.parent) rows.unshift({ folder: folder.parent, label: '..', up: true });
      this._zipButton.textContent = folder === this._root ? 'Download all as .zip' : 'Download folder as .zip';
    }
    this._path.textContent = flat ? (filter ? rows.length + ' matching' : 'All files')
                                  : (this._folder === this._root ? this.package.name : this.package.name + ' / ' + this._folder.path.slice(0, -1).split('/').join(' / '));
    this._flatView = flat;
    this._rows = rows;
    this._shown = 0;
    this._tbody.textContent = '';
    this._renderMore();
    const first = this._tbody.querySelector('tr');
    if (first) first.tabIndex = 0;
    this._setBusy(this._busy);
  }

  _renderMore() {
    const end = Math.min(this._rows.length, this._shown + kChunkRows);
    const listing = this.package.listing;
    const time = this.package.time;
    const iso = time ? isoLocal(time) : '';
    const shown = iso ? iso.replace('T', ' ') : '';
    const frag = document.createDocumentFragment();
    for (let i = this._shown; i < end; ++i) {
      const row = this._rows[i];
      let tr;
      if (row.folder) {
        tr = el('tr', { class: 'vusk-row vusk-folder-row', 'data-kind': 'folder', 'data-path': row.folder.path, tabindex: '-1' }, [
          el('td', { class: 'vusk-col-name' }, el('span', { class: 'vusk-name', text: row.label })),
          el('td', { class: 'vusk-col-size', text: row.up ? '' : countText(row.folder.count, 'entry', 'entries') }),
          el('td', { class: 'vusk-col-time' })]);
      } else {
        const index = row.entry;
        const name = listing.name(index);
        const size = listing.size(index);
        const generated = listing.generated(index);
        tr = el('tr', { class: 'vusk-row' + (generated ? ' vusk-generated' : ''), 'data-kind': 'file', 'data-name': name,
                        'data-size': String(size), 'data-generated': String(generated), tabindex: '-1' }, [
          el('td', { class: 'vusk-col-name' }, [el('span', { class: 'vusk-name', text: row.full ? name : baseName(name) }),
            generated ? el('span', { class: 'vusk-badge', text: 'generated', title: 'Written by the viewer from the product name' }) : null]),
          el('td', { class: 'vusk-col-size', title: shortSize(size), text: sizeText(size) }),
          el('td', { class: 'vusk-col-time' }, iso ? el('time', { datetime: iso, text: shown }) : null)]);
      }
      tr._row = row;
      frag.append(tr);
    }
    this._tbody.append(frag);
    this._shown = end;
    this._more.hidden = end >= this._rows.length;
  }

  _focusTable() {
    const row = this._tbody.querySelector('tr[tabindex="0"]') || this._tbody.querySelector('tr');
    if (row) row.focus();
  }

  _selectRow(tr) {
    for (const r of this._tbody.querySelectorAll('tr[aria-selected="true"]')) r.removeAttribute('aria-selected');
    for (const r of this._tbody.querySelectorAll('tr[tabindex="0"]')) r.tabIndex = -1;
    tr.tabIndex = 0;
    tr.setAttribute('aria-selected', 'true');
    tr.focus();
    this._setBusy(this._busy);
  }

  // Up a folder, the cursor on the folder just left.
  _goUp() {
    const left = this._folder;
    if (this._flatView || !left.parent) return;
    this._showFolder(left.parent);
    let tr;
    while (!(tr = this._tbody.querySelector('tr[data-kind=folder][data-path="' + CSS.escape(left.path) + '"]')) &&
           this._shown < this._rows.length) {
      this._renderMore();
    }
    if (tr) this._selectRow(tr);
    else this._focusTable();
  }

  _tableClick(e) {
    const tr = e.target.closest('tr');
    if (tr) this._selectRow(tr);
  }

  _tableActivate(e) {
    const tr = e.target.closest('tr');
    if (tr) this._activate(tr);
  }

  _activate(tr) {
    const row = tr._row;
    if (row.up) {
      this._goUp();
    } else if (row.folder) {
      this._showFolder(row.folder);
      this._focusTable();
    } else {
      this._downloadEntry(this.package.entryAt(row.entry));
    }
  }

  _tableKey(e) {
    const tr = e.target.closest('tr');
    if (!tr) return;
    const move = (target) => { if (target) this._selectRow(target); };
    switch (e.key) {
      case 'ArrowDown':
        if (!tr.nextElementSibling && this._shown < this._rows.length) this._renderMore();
        move(tr.nextElementSibling);
        break;
      case 'ArrowUp': move(tr.previousElementSibling); break;
      case 'Home': move(this._tbody.firstElementChild); break;
      case 'End': move(this._tbody.lastElementChild); break;
      case 'Enter': this._activate(tr); break;
      case 'Backspace':
      case 'ArrowLeft':
        this._goUp();
        break;
      default: return;
    }
    e.preventDefault();
  }

  // --- Work ---
  // Runs `work` as the one operation of the open package; what it gives,
  // or undefined when it failed (said in the error line) or the next open
  // cancelled it (said in the status line).
  async _run(what, label, work) {
    if (this._busy || !this.package) return undefined;
    const op = { what, packageName: this.package.name, cancelled: false };
    this._operation = op;
    this._setBusy(true);
    this._showError('');
    this._showProgress({ done: 0, total: 1 }, label);
    try {
      const result = await work((p) => { if (!op.cancelled) this._showProgress(p, label); });
      return op.cancelled ? undefined : result;
    } catch (e) {
      if (!op.cancelled) this._showError(e.message);
      return undefined;
    } finally {
      if (this._operation === op) {
        this._operation = null;
        this._progress.hidden = true;
        this._setBusy(false);
      }
    }
  }

  async check() {
    const result = await this._run('Check', 'Checking…', (onProgress) => this.package.check({ onProgress }));
    if (!result) return undefined;
    this._report.hidden = false;
    this._report.textContent = result.lines.join('\n');
    this._report.classList.toggle('vusk-failed', !result.ok);
    this._status.textContent = result.ok ? 'Check passed' : 'Check failed';
    return result;
  }

  async _downloadEntry(entry) {
    const blob = await this._run('Download', 'Reading ' + baseName(entry.name) + '…', (onProgress) => this.package.read(entry, { onProgress }));
    if (!blob) return;
    saveBlob(blob, baseName(entry.name));
    this._status.textContent = 'Downloaded ' + entry.name;
  }

  // A zip of the entries at `indices`, each under its name less `prefix`.
  // As `vusk extract` does, a folder wins over a file of the same name: the
  // file is left out, and the error line names it.
  async _downloadZip(indices, prefix, zipName) {
    const pkg = this.package;
    const all = indices.map((i) => pkg.entryAt(i));
    const folders = new Set();
    for (const entry of all) {
      const path = entry.name.slice(prefix.length);
      for (let cut = path.indexOf('/'); cut >= 0; cut = path.indexOf('/', cut + 1)) folders.add(path.slice(0, cut));
    }
    const leftOut = all.filter((entry) => folders.has(entry.name.slice(prefix.length)));
    const entries = all.filter((entry) => !folders.has(entry.name.slice(prefix.length)));
    const items = entries.map((entry) => ({
      path: entry.name.slice(prefix.length), size: entry.size, time: entry.time,
      read: (onProgress) => pkg.read(entry, { crc32: true, onProgress }),
    }));
    const blob = await this._run('Download', 'Zipping…', (onProgress) => writeZip(items, { onProgress }));
    if (!blob) return;
    saveBlob(blob, zipName);
    this._status.textContent = 'Downloaded ' + zipName + ' (' + countText(entries.length, 'entry', 'entries') +
        (leftOut.length ? ', ' + sizeText(leftOut.length) + ' left out' : '') + ')';
    this._showError(leftOut.map((entry) => pkg.name + ': ' + entry.name + ': ' + pkg.words.folderClash).join('\n'));
  }

  _zipName(folder) {
    const stem = this.package.name.replace(/\.[^.]*$/, '') || 'package';
    return (folder === this._root ? stem : folder.name) + '.zip';
  }

  _downloadFolder(folder) {
    // Inside the zip the folder keeps its own name.
    const prefix = folder.parent ? folder.parent.path : '';
    return this._downloadZip(folderEntries(folder), prefix, this._zipName(folder));
  }

  _downloadSelected() {
    const tr = this._selectedRow();
    if (!tr) return undefined;
    const row = tr._row;
    return row.folder ? this._downloadFolder(row.folder) : this._downloadEntry(this.package.entryAt(row.entry));
  }

  _downloadShown() {
    if (!this.package) return undefined;
    if (this._flatView) {
      const indices = this._rows.map((r) => r.entry);
      return this._downloadZip(indices, '', this._zipName(this._root));
    }
    return this._downloadFolder(this._folder);
  }
}

if (!customElements.get('vusk-viewer')) customElements.define('vusk-viewer', VuskViewer);
