// The detection log and the one reporting path of every decision the page makes about a prompt,
// a file, an image or agent output. A decision becomes an audit entry; the entry goes to the
// host's decision log, stays (unless it is a silent alert) in the short local log that the
// detections drawer shows, and its alert record goes to the console of an enrolled device.
// No text of the user's leaves here: an alert names the threat and carries a keyed hash of the
// clipped match, never the match.
import { nativeLog, postAlert } from "./api.js";
import { spanHash } from "./span-hash.js";

export const AUDIT_KEY = "tavelin.audit";
/** Entries kept in the local log, newest first; the drawer is a glance, not an archive. */
export const MAX = 100;

// Alerts of these levels bring a second, "literacy" alert, so that the console can coach the
// person as well as count the event.
const LITERACY_LEVELS = Object.freeze(["Blocked", "High", "Critical"]);

function readList(store) {
  let raw;
  try {
    raw = store?.getItem(AUDIT_KEY);
  } catch {
    return [];
  }
  if (raw === null || raw === undefined) return [];
  try {
    const list = JSON.parse(raw);
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export class Audit {
  /**
   * @param store a key-value store with getItem, setItem and removeItem (browser storage by default)
   * @param now the clock, giving a Date
   */
  constructor(store = globalThis.localStorage, now = () => new Date()) {
    this._store = store;
    this._now = now;
  }

  /** The stored entries, newest first; empty when the item is absent or not valid JSON. */
  all() {
    return readList(this._store);
  }

  /**
   * Builds an audit entry and, when `persist`, stores it first in the local log.
   * @param finding a threat finding ({mode, threat: {id, category, riskLevel}}) or nothing
   * @param content the text whose span hash the alert carries, or nothing
   */
  record(action, stage, tool, finding, content, persist = true) {
    const ts = this._now().toISOString();
    const entry = { ts, action, stage, tool };
    if (finding) {
      const { id: threatId, category, riskLevel } = finding.threat;
      Object.assign(entry, { threatId, category, riskLevel, mode: finding.mode });
      const contentHash = typeof content === "string" && content !== "" ? spanHash(threatId, content) : null;
      entry.alert = { threatId, category, riskLevel, stage, tool, ts, contentHash };
    }
    if (persist) this._prepend(entry);
    return entry;
  }

  /** Empties the local log. */
  clear() {
    try {
      this._store?.removeItem(AUDIT_KEY);
    } catch {
      // Storage that refuses access holds nothing to clear.
    }
  }

  _prepend(entry) {
    const list = [entry, ...this.all()].slice(0, MAX);
    try {
      this._store?.setItem(AUDIT_KEY, JSON.stringify(list));
    } catch {
      // A full or refused store loses the local copy only; the decision log still gets it.
    }
  }
}

/** The coaching companion of a serious alert: what was met, never what was written. */
export function literacyAlert(alert, now = new Date()) {
  const threatId = alert.threatId ?? 0;
  return {
    threatId,
    category: `Literacy: ${alert.category}`,
    riskLevel: "Info",
    stage: "coach",
    tool: alert.tool,
    ts: now.toISOString(),
    contentHash: `coach:${threatId}`,
  };
}

/**
 * Sends one audit entry on its way: to the host's decision log always, and its alert (with the
 * literacy alert for a serious one) to the console, which only an enrolled device reaches.
 * Nothing here ever fails the review that made the entry.
 */
export function report(entry) {
  if (!entry) return;
  nativeLog(entry);
  const alert = entry.alert;
  if (!alert) return;
  try {
    postAlert(alert);
  } catch {
    // Reports are fire-and-forget.
  }
  if (!LITERACY_LEVELS.includes(alert.riskLevel)) return;
  try {
    postAlert(literacyAlert(alert));
  } catch {
    // The literacy alert is evidence, not enforcement.
  }
}

/** Entries the detection table lists: those with a threat id (0 included) and overrides. */
export function listedEntries(entries) {
  return entries.filter((e) => Number.isInteger(e?.threatId) || e?.action === "override");
}

/** The five cells of one table row, as text: time of day (UTC), action, detection, risk, stage. */
export function logRow(entry) {
  const hasThreat = Number.isInteger(entry.threatId);
  return {
    time: String(entry.ts ?? "").slice(11, 19),
    action: String(entry.action ?? ""),
    detection: String((hasThreat ? entry.category : entry.stage) ?? ""),
    risk: entry.riskLevel ? String(entry.riskLevel) : "–",
    stage: entry.stage ? String(entry.stage) : "–",
  };
}
