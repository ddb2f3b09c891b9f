// Writes web/src/buildinfo.js for a release: the version from package.json and the release
// time (now, or the ISO time given as the first argument). Only the About dialog reads it.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const { version } = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
const date = new Date(process.argv[2] ?? Date.now());
if (Number.isNaN(date.getTime())) {
  console.error(`not a time: ${process.argv[2]}`);
  process.exit(1);
}
const text = `// Written by scripts/write-buildinfo.mjs at release time; not edited by hand.
export const BUILD = { version: ${JSON.stringify(version)}, date: ${JSON.stringify(date.toISOString())} };
`;
writeFileSync(join(root, 'web', 'src', 'buildinfo.js'), text);
