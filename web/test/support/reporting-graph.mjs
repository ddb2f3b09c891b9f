// The detection log, the span hash and the console client of one module graph, so that a test
// loading this module fresh enrols and reports through the same client.
export * as api from "../../src/api.js";
export * as audit from "../../src/audit.js";
export * as spanHash from "../../src/span-hash.js";
