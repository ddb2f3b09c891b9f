// Copies the page's third-party modules from node_modules into web/src/vendor, where the
// page, the page tests and the asset-table build all find them under one path.
// Run by `npm ci` (postinstall); the copies are not committed.
import { cpSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
const vendor = join(root, 'web', 'src', 'vendor');

// [source under node_modules, target under web/src/vendor]
const FILES = [
  ['@xterm/xterm/lib/xterm.js', 'xterm.js'],
  ['@xterm/xterm/css/xterm.css', 'xterm.css'],
  ['@xterm/addon-fit/lib/addon-fit.js', 'addon-fit.js'],
  // The page's synchronous SHA-256 and HMAC: only the ES modules these two import.
  ...['sha2.js', 'hmac.js', 'utils.js', '_md.js', '_u64.js'].map((f) => [`@noble/hashes/${f}`, `noble-hashes/${f}`]),
];

rmSync(vendor, { recursive: true, force: true });
for (const [from, to] of FILES) {
  const target = join(vendor, to);
  mkdirSync(dirname(target), { recursive: true });
  cpSync(join(modules, from), target);
}
