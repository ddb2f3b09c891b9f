// Written by scripts/write-buildinfo.mjs at release time; not edited by hand.
export const BUILD = { version: "1.47.0", date: "2026-11-01T11:22:50.272Z" };
