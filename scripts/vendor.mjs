// Copies the page's third-party modules from node_modules into web/src/vendor, where the
// page, the page tests and the asset-table build all find them under one path.
// Run by `npm ci` (postinstall); the copies are not committed.
// The list is scripts/vendor-files.json: [source under node_modules, target under
// web/src/vendor]. The build reads it too and stops when a target is missing.
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
const vendor = join(root, 'web', 'src', 'vendor');

// Of @noble/hashes, only the modules that the page's SHA-256 and HMAC (sha2.js, hmac.js) import.
const FILES = JSON.parse(readFileSync(join(root, 'scripts', 'vendor-files.json'), 'utf8'));

const absent = FILES.filter(([from]) => !existsSync(join(modules, from)));
if (absent.length > 0) {
  console.error(`The page's npm modules are not installed (${absent.map(([from]) => from).join(', ')}).`);
  console.error(`Run \`npm ci --no-audit --no-fund\` in ${root}; it copies them into web/src/vendor.`);
  process.exit(1);
}

rmSync(vendor, { recursive: true, force: true });
for (const [from, to] of FILES) {
  const target = join(vendor, to);
  mkdirSync(dirname(target), { recursive: true });
  cpSync(join(modules, from), target);
}
