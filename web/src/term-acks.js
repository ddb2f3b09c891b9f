// The page's half of the terminal's flow control: the host stops reading the agent's terminal
// while too much of what it sent is unacknowledged, so the page acknowledges "term-data" events
// (`term_ack` {events: n}) only once the widget has written them and the output review has taken
// their text. A review that falls behind holds the acknowledgements back, which slows the agent
// the way a slow terminal does instead of letting unscanned output pile up in the page.
// DOM-free; the page gives it the command and the review's backlog.

/**
 * Characters of output the review may hold unscanned before the page stops acknowledging: a
 * burst of a few megabytes is shown at the widget's own speed and scanned behind it, while the
 * page's memory for output waiting to be scanned stays a few megabytes.
 */
export const REVIEW_BACKLOG_MAX = 4 * 1024 * 1024;
/** How often held acknowledgements look again at the review's backlog: about one frame. */
export const HOLD_RECHECK_MS = 16;
/** The most events one acknowledgement may carry (the host refuses more). */
export const ACK_MAX = 1_000_000;

export class TermAcks {
  /**
   * @param send acknowledges n events to the host (its failures are the caller's to ignore)
   * @param backlog gives the review's unscanned characters
   * @param timers {setTimeout}; the page's by default
   */
  constructor({ send, backlog = () => 0, timers = globalThis }) {
    this._send = send;
    this._backlog = backlog;
    this._timers = timers;
    this._written = 0;
    this._session = 0;
    this._timer = null;
  }

  /**
   * The callback for the widget's write of one event just received: when the widget calls it,
   * the event counts as written. The review takes the event's text before the widget is done.
   */
  written() {
    const session = this._session;
    return () => {
      if (session !== this._session) return;
      this._written += 1;
      this._schedule(0);
    };
  }

  /**
   * A new session starts: the host has forgotten every event before it, so events of the old
   * session that the widget finishes later are not acknowledged to the new one.
   */
  reset() {
    this._session += 1;
    this._written = 0;
  }

  // Every write the widget finishes in one go is acknowledged together, on the next turn.
  _schedule(ms) {
    if (this._timer !== null) return;
    this._timer = this._timers.setTimeout(() => {
      this._timer = null;
      this._flush();
    }, ms);
  }

  _flush() {
    if (this._written === 0) return;
    if (this._backlog() > REVIEW_BACKLOG_MAX) {
      this._schedule(HOLD_RECHECK_MS);
      return;
    }
    while (this._written > 0) {
      const events = Math.min(this._written, ACK_MAX);
      this._written -= events;
      this._send(events);
    }
  }
}
