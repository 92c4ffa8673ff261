import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, relative } from 'node:path';
import { minifySync } from 'rolldown/utils';
import { defineConfig, type Plugin } from 'vite';

const require = createRequire(import.meta.url);

// The file types the service serves from dist/ (any other path gets the index page). The
// one list is served-types.json, which the service's build reads too. Fonts are separate
// woff2 files so the browser fetches only the faces a page uses.
const SERVED_EXTENSIONS = (JSON.parse(readFileSync(new URL('./served-types.json', import.meta.url), 'utf8')) as string[]).map((type) => `.${type}`);

/**
 * Ships the AMD module loader (RequireJS, pinned in package.json) minified, as
 * a content-hashed classic script that the page does not load up front: the
 * module "virtual:requirejs" exports its address, and the BI library loader
 * adds the script when it first needs it.
 */
function requireJsLoader(): Plugin {
  const file = require.resolve('requirejs/require.js');
  const version = (require('requirejs/package.json') as { version: string }).version;
  const original = readFileSync(file, 'utf8');
  // The licence header stays; the rest is minified.
  const licence = /^\/\*\*[\s\S]*?\*\//.exec(original)?.[0] ?? '';
  const source = `${licence}\n${minifySync('require.js', original, { compress: true, mangle: true }).code}`;
  const hash = createHash('sha256').update(source).digest('hex').slice(0, 8);
  const fileName = `assets/require-${version}-${hash}.js`;
  const virtualId = 'virtual:requirejs';
  const resolvedId = `\0${virtualId}`;
  return {
    name: 'tessarine:requirejs',
    resolveId(id) {
      return id === virtualId ? resolvedId : undefined;
    },
    load(id) {
      return id === resolvedId ? `export default ${JSON.stringify(`/${fileName}`)};` : undefined;
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (req.url?.split('?')[0] !== `/${fileName}`) return next();
        res.setHeader('Content-Type', 'text/javascript');
        res.end(source);
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName, source });
    },
  };
}

/** Fails the build when dist/ holds a file the service would not serve. */
function servedFileTypesOnly(): Plugin {
  let outDir = 'dist';
  const walk = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      return statSync(path).isDirectory() ? walk(path) : [path];
    });
  return {
    name: 'tessarine:served-file-types',
    apply: 'build',
    configResolved(config) {
      outDir = join(config.root, config.build.outDir);
    },
    closeBundle() {
      const bad = walk(outDir).filter((path) => !SERVED_EXTENSIONS.some((ext) => path.endsWith(ext)));
      if (bad.length > 0) {
        throw new Error(`dist/ may only hold ${SERVED_EXTENSIONS.join(' ')} files; found: ` + bad.map((path) => relative(outDir, path)).join(', '));
      }
    },
  };
}

/**
 * Preloads the two Roboto faces every page draws with (400 for text, 700 for headings) from
 * the index page, so that they travel with the script and the first drawing already uses
 * them; found by the style sheet only, they would come after the page's first frame and
 * change it once more.
 */
function preloadFonts(faces: RegExp[]): Plugin {
  return {
    name: 'tessarine:preload-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {});
        return faces.map((face) => {
          const href = files.find((name) => face.test(name));
          if (!href) throw new Error(`no font file matches ${face} to preload`);
          return {
            tag: 'link',
            attrs: { rel: 'preload', href: `/${href}`, as: 'font', type: 'font/woff2', crossorigin: '' },
            injectTo: 'head',
          };
        });
      },
    },
  };
}

// Address of a running Tessarine service for `npm run dev`.
const devBackend = process.env.TESSARINE_DEV_BACKEND ?? 'http://127.0.0.1:8080';

export default defineConfig({
  base: '/',
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  plugins: [
    requireJsLoader(),
    preloadFonts([/^assets\/roboto-latin-400-normal-[^/]*\.woff2$/, /^assets\/roboto-latin-700-normal-[^/]*\.woff2$/]),
    servedFileTypesOnly(),
  ],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // Nothing is inlined as a data: URL: fonts stay separate files.
    assetsInlineLimit: 0,
    reportCompressedSize: true,
    // Every browser the client supports knows modulepreload.
    modulePreload: { polyfill: false },
  },
  server: {
    proxy: {
      '/view/': { target: devBackend, changeOrigin: false },
      '/oauth2/': { target: devBackend, changeOrigin: false },
    },
  },
});
