// A static file server on the loopback address for the web tests: serves
// the built page and the test's packages, answers Range requests (or
// ignores them, for the whole-download path), counts the bytes it sends of
// each file and keeps the paths asked for. With `cors`, it answers pages of
// any origin, and exposes Content-Range to them only when `cors` is
// 'expose' (a site owner's server set up by the book), not for 'hidden'.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm',
};

// roots: { '/': dir, '/packages/': dir }. Resolves to { url, sent,
// requests, close }.
// `slow` and `delay`: the answers for that path wait `delay` ms each.
export function startServer(roots, { ranges = true, cors = null, slow = null, delay = 0 } = {}) {
  const sent = new Map();
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    const corsHeaders = cors ? {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'Range',
      ...(cors === 'expose' ? { 'Access-Control-Expose-Headers': 'Content-Range' } : {}),
    } : {};
    if (req.method === 'OPTIONS') {
      res.writeHead(204, corsHeaders);
      res.end();
      return;
    }
    let file = null;
    for (const [prefix, dir] of Object.entries(roots).sort((a, b) => b[0].length - a[0].length)) {
      if (url.pathname.startsWith(prefix)) {
        const rel = decodeURIComponent(url.pathname.slice(prefix.length)) || 'index.html';
        const full = path.resolve(dir, rel);
        if (full.startsWith(path.resolve(dir) + path.sep)) file = full;
        break;
      }
    }
    let st;
    try { st = file && fs.statSync(file); } catch { st = null; }
    if (!st || !st.isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const headers = {
      ...corsHeaders,
      'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream',
      'Last-Modified': st.mtime.toUTCString(),
      'Cache-Control': 'no-store',
    };
    let start = 0;
    let end = st.size - 1;
    let status = 200;
    const range = ranges && /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
    if (ranges) headers['Accept-Ranges'] = 'bytes';
    if (range) {
      start = Number(range[1]);
      end = range[2] === '' ? st.size - 1 : Math.min(Number(range[2]), st.size - 1);
      if (start >= st.size || start > end) {
        res.writeHead(416, { 'Content-Range': 'bytes */' + st.size });
        res.end();
        return;
      }
      status = 206;
      headers['Content-Range'] = 'bytes ' + start + '-' + end + '/' + st.size;
    }
    headers['Content-Length'] = String(end - start + 1);
    res.writeHead(status, headers);
    if (req.method === 'HEAD' || st.size === 0) { res.end(); return; }
    const send = () => {
      const stream = fs.createReadStream(file, { start, end });
      stream.on('data', (chunk) => sent.set(file, (sent.get(file) || 0) + chunk.length));
      stream.pipe(res);
    };
    if (slow === url.pathname) setTimeout(send, delay);
    else send();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: 'http://127.0.0.1:' + port,
        sent,
        requests,
        close: () => new Promise((done) => { server.closeAllConnections?.(); server.close(done); }),
      });
    });
  });
}
