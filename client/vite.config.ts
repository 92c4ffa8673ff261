import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, relative } from 'node:path';
import { defineConfig, type Plugin } from 'vite';

const require = createRequire(import.meta.url);

// The service only serves these file types from dist/; any other path gets
// the index page. Everything else (fonts in particular) must be inlined.
const SERVED_EXTENSIONS = ['.html', '.js', '.css', '.svg'];

/**
 * Ships the AMD module loader (RequireJS, pinned in package.json) as a
 * content-hashed classic script and puts its <script> tag where the
 * `<!-- requirejs -->` marker stands in index.html.
 */
function requireJsLoader(): Plugin {
  const file = require.resolve('requirejs/require.js');
  const version = (require('requirejs/package.json') as { version: string }).version;
  const source = readFileSync(file);
  const hash = createHash('sha256').update(source).digest('hex').slice(0, 8);
  const fileName = `assets/require-${version}-${hash}.js`;
  const marker = '<!-- requirejs -->';
  return {
    name: 'tessarine:requirejs',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (req.url?.split('?')[0] !== `/${fileName}`) return next();
        res.setHeader('Content-Type', 'text/javascript');
        res.end(source);
      });
    },
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        if (!html.includes(marker)) {
          throw new Error(`index.html lacks the ${marker} marker`);
        }
        return html.replace(marker, `<script src="/${fileName}"></script>`);
      },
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
      const bad = walk(outDir).filter(
        (path) => !SERVED_EXTENSIONS.some((ext) => path.endsWith(ext)),
      );
      if (bad.length > 0) {
        throw new Error(
          `dist/ may only hold ${SERVED_EXTENSIONS.join(' ')} files; found: ` +
            bad.map((path) => relative(outDir, path)).join(', '),
        );
      }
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
  plugins: [requireJsLoader(), servedFileTypesOnly()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // Fonts (woff2) are always inlined as data: URLs; nothing else is.
    assetsInlineLimit: (filePath) => (filePath.endsWith('.woff2') ? true : undefined),
  },
  server: {
    proxy: {
      '/view/': { target: devBackend, changeOrigin: false },
      '/oauth2/': { target: devBackend, changeOrigin: false },
    },
  },
});
