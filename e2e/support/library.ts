// Serves the stand-in BI library (fixtures/ostrelle) from a loopback port of its
// own, as the package network serves the real one to the page: another origin,
// with the cross-origin header that module scripts need. The service under test
// is pointed at it through OSTRELLE_LIB and OSTRELLE_DESIGNER_LIB.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { type IncomingMessage, type Server, type ServerResponse, createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { freePort } from './service';

const FIXTURES = resolve(import.meta.dirname, '..', 'fixtures', 'ostrelle');

const TYPES: Record<string, string> = {
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// Address prefixes and the fixture folders behind them.
const MOUNTS: Record<string, string> = {
  '/ostrelle/': join(FIXTURES, 'lib'),
  '/ostrelle-designer/': join(FIXTURES, 'designer'),
};

export interface LibraryHost {
  /** OSTRELLE_LIB for the service. */
  lib: string;
  /** OSTRELLE_DESIGNER_LIB for the service. */
  designerLib: string;
  /** Both, as the service's environment. */
  env: Record<string, string>;
  /** Paths asked for, in order. */
  requests: string[];
  stop: () => Promise<void>;
}

/** A key and a self-signed certificate for 127.0.0.1, made for this run only. */
function selfSigned(): { key: string; cert: string } {
  const dir = mkdtempSync(join(tmpdir(), 'tessarine-e2e-tls-'));
  try {
    execFileSync(
      'openssl',
      [
        'req',
        '-x509',
        '-newkey',
        'ec',
        '-pkeyopt',
        'ec_paramgen_curve:P-256',
        '-nodes',
        '-days',
        '2',
        '-subj',
        '/CN=127.0.0.1',
        '-addext',
        'subjectAltName=IP:127.0.0.1',
        '-keyout',
        join(dir, 'key.pem'),
        '-out',
        join(dir, 'cert.pem'),
      ],
      { stdio: 'ignore' },
    );
    return { key: readFileSync(join(dir, 'key.pem'), 'utf8'), cert: readFileSync(join(dir, 'cert.pem'), 'utf8') };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * Serves the stand-in library over plain HTTP, or with `tls` over HTTPS on a certificate of its
 * own (for pages served over HTTPS: some engines load no http:// script from them).
 */
export async function startLibraryHost(options: { tls?: boolean } = {}): Promise<LibraryHost> {
  const port = await freePort();
  const requests: string[] = [];
  const serve = (req: IncomingMessage, res: ServerResponse) => {
    const path = decodeURIComponent((req.url ?? '/').split('?')[0]!);
    requests.push(path);
    const cors = { 'Access-Control-Allow-Origin': '*' };
    const prefix = Object.keys(MOUNTS).find((p) => path.startsWith(p));
    if (req.method !== 'GET' || !prefix) {
      res.writeHead(404, cors).end();
      return;
    }
    const root = MOUNTS[prefix]!;
    const file = normalize(join(root, path.slice(prefix.length)));
    const type = TYPES[extname(file)];
    if (!file.startsWith(root + sep) || !type) {
      res.writeHead(404, cors).end();
      return;
    }
    readFile(file).then(
      (body) => res.writeHead(200, { ...cors, 'Content-Type': type, 'Cache-Control': 'no-cache' }).end(body),
      () => res.writeHead(404, cors).end(),
    );
  };
  const server: Server = options.tls ? createTlsServer(selfSigned(), serve) : createServer(serve);
  await new Promise<void>((ok) => server.listen(port, '127.0.0.1', ok));
  const base = `${options.tls ? 'https' : 'http'}://127.0.0.1:${port}`;
  const lib = `${base}/ostrelle`;
  const designerLib = `${base}/ostrelle-designer`;
  return {
    lib,
    designerLib,
    env: { OSTRELLE_LIB: lib, OSTRELLE_DESIGNER_LIB: designerLib },
    requests,
    stop: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}
