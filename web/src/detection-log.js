// The detections drawer's table and count: the local detection log, newest first, redrawn after
// each review; "Clear" empties it. Every text of an entry is escaped.
import { listedEntries, logRow } from "./audit.js";
import { escapeHtml } from "./cards.js";
import { $ } from "./dom.js";

const EMPTY_ROW = '<tr><td colspan="5" class="muted">No detections yet.</td></tr>';

// The table's rows for the listed entries, as markup with every text escaped.
function logRowsHtml(entries) {
  if (entries.length === 0) return EMPTY_ROW;
  return entries
    .map(logRow)
    .map(
      (r) =>
        `<tr><td>${escapeHtml(r.time)}</td><td><span class="act ${escapeHtml(r.action)}">${escapeHtml(r.action)}</span></td>` +
        `<td>${escapeHtml(r.detection)}</td><td>${escapeHtml(r.risk)}</td><td>${escapeHtml(r.stage)}</td></tr>`,
    )
    .join("");
}

/** The drawer's view of one detection log (an Audit). */
export function detectionLog(audit) {
  const render = () => {
    const entries = listedEntries(audit.all());
    $("det-count").textContent = String(entries.length);
    $("log").innerHTML = logRowsHtml(entries);
  };
  return {
    render,
    wire() {
      $("clear-log").addEventListener("click", (event) => {
        event.stopPropagation();
        audit.clear();
        render();
      });
    },
  };
}
