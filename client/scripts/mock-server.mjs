// A stand-in for the Tessarine service, for trying the built client without
// it: serves dist/ the way the service does (only html, js, css and svg files;
// any other path gets index.html) and answers the few API calls the client
// makes, keeping users and sessions in memory.
//
//   node scripts/mock-server.mjs            # http://127.0.0.1:5180
//   PORT=5181 MOCK_CLIENT_ID=abc MOCK_PRODUCTION=1 node scripts/mock-server.mjs
//
// MOCK_PRODUCTION=1 and MOCK_LOCALUSERS=0 hide the local account panels;
// MOCK_CLIENT_ID sets the Google client id (empty shows the set-up guide).

import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const DIST = fileURLToPath(new URL('../dist/', import.meta.url));
const PORT = Number(process.env.PORT ?? 5180);
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

const users = new Map([['admin@example.com', { id: 'u1', name: 'Admin', role: 'admin', email: 'admin@example.com', password: 'admin' }]]);
const sessions = new Map();
const issuedTokens = new Set();

function newToken() {
  const token = randomBytes(8).toString('hex');
  issuedTokens.add(token);
  return token;
}

const flag = (name, fallback) => {
  const value = process.env[name];
  return value === undefined ? fallback : value === '1' || value === 'true';
};

function cookies(req) {
  const out = {};
  for (const part of (req.headers.cookie ?? '').split(';')) {
    const at = part.indexOf('=');
    if (at > 0) out[part.slice(0, at).trim()] = part.slice(at + 1).trim();
  }
  return out;
}

function send(res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  res.end(JSON.stringify(body));
}

const ok = (res, data, headers) => send(res, 200, { data, _debug: { ht: 1 } }, headers);
const fail = (res, status, message, code, headers) => send(res, status, { message, code }, headers);

async function readJson(req) {
  let text = '';
  for await (const chunk of req) text += chunk;
  return text ? JSON.parse(text) : {};
}

function currentUser(req) {
  const user = sessions.get(cookies(req).mock_session);
  return user ? { id: user.id, name: user.name, role: user.role, email: user.email } : { id: '', name: '', role: '', email: '' };
}

async function api(req, res, path) {
  const jar = cookies(req);
  if (req.method !== 'GET' && !issuedTokens.has(req.headers['x-csrf-token'])) {
    // Hand out a fresh token with the refusal; the client retries once.
    return fail(res, 403, 'CSRF token mismatch', 'csrf', { 'Set-Cookie': `csrf_token=${newToken()}; Path=/` });
  }
  if (req.method === 'GET' && path === '/view/api/app/init') {
    const headers = issuedTokens.has(jar.csrf_token) ? {} : { 'Set-Cookie': `csrf_token=${newToken()}; Path=/` };
    return ok(
      res,
      {
        production: flag('MOCK_PRODUCTION', false),
        localusers: flag('MOCK_LOCALUSERS', true),
        gloptions: {
          client_id: process.env.MOCK_CLIENT_ID ?? '',
          login_uri: '/oauth2/redirect/google',
          itp_support: true,
          use_fedcm_for_prompt: true,
        },
        ostrelle: {
          lib: 'https://packages.example.net/ostrelle/latest',
          designer_lib: 'https://packages.example.net/ostrelle-designer/latest',
        },
        user: currentUser(req),
      },
      headers,
    );
  }
  if (req.method === 'POST' && path === '/view/api/user/login') {
    const { email, password } = await readJson(req);
    const user = users.get(email);
    if (!user || user.password !== password) return fail(res, 400, 'Wrong e-mail or password', 'login_failed');
    const sid = randomBytes(12).toString('hex');
    sessions.set(sid, user);
    return ok(res, { id: user.id }, { 'Set-Cookie': `mock_session=${sid}; Path=/; HttpOnly` });
  }
  if (req.method === 'POST' && path === '/view/api/user/create') {
    const { email, name, password, role } = await readJson(req);
    if (!email || !name || !password) return fail(res, 400, 'Name, e-mail and password are required', 'invalid');
    if (users.has(email)) return fail(res, 409, `User ${email} exists already`, 'exists');
    const user = { id: `u${users.size + 1}`, name, role, email, password };
    users.set(email, user);
    return ok(res, { id: user.id });
  }
  if (req.method === 'POST' && path === '/view/api/logout') {
    sessions.delete(jar.mock_session);
    return ok(res, {}, { 'Set-Cookie': 'mock_session=; Path=/; Max-Age=0' });
  }
  if (!currentUser(req).id) return fail(res, 401, 'Not signed in', 'unauthorized');
  return fail(res, 404, 'Not found', 'not_found');
}

createServer(async (req, res) => {
  const url = new URL(req.url ?? '/', 'http://localhost');
  try {
    if (url.pathname.startsWith('/view/api/')) return await api(req, res, url.pathname);
    let file = normalize(url.pathname).replace(/^(\.\.[/\\])+/, '');
    if (!(extname(file) in TYPES)) file = '/index.html';
    try {
      const body = await readFile(join(DIST, file));
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  } catch (err) {
    send(res, 500, { message: String(err) });
  }
}).listen(PORT, '127.0.0.1', () => {
  console.log(`mock service on http://127.0.0.1:${PORT}/`);
});
