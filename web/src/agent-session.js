// What the page knows of the agent in its terminal, apart from the DOM: whether one runs,
// whether an open is under way, and which agent runs on when an open fails. The host keeps
// the earlier session whenever an open fails (its slots are replaced only by a session that
// started), so a failed switch leaves the earlier agent running: the page names it again and
// goes on sending to it, instead of naming an agent that never started.
//
// The host's events carry no session identity; a "term-exit" ends whichever agent the page
// counts as running. A session the host installs closes the earlier one's output first, so no
// "term-exit" of an agent that was replaced reaches the page.

export class AgentSession {
  constructor() {
    // True once the page has started the terminal session (the first open).
    this.started = false;
    // True from a successful open until its agent's "term-exit", and the tool it runs.
    this.running = false;
    this.runningTool = null;
    // Opens sent and not yet answered: id → tool. Only the newest one's outcome is shown.
    this.inFlight = new Map();
    this.newest = 0;
    // Whether a failure of the newest open keeps the agent that runs (a user's switch,
    // reconnect or restart) or ends it (a policy that revoked it).
    this.keepEarlier = true;
    // Whether the current session's end has been written: a kill announces the end itself and
    // the agent's output then ends as well, and the user is told once.
    this.exitShown = false;
  }

  get opening() {
    return this.inFlight.has(this.newest);
  }

  // A prompt is delivered only to an agent that runs and is not being replaced.
  get deliverable() {
    return this.running && !this.opening;
  }

  // "Restart" is offered once the session has started and no agent runs or starts.
  get restartOffered() {
    return this.started && !this.running && !this.opening;
  }

  // An open of `tool`; gives the open's id.
  begin(tool, { keepEarlier = true } = {}) {
    this.keepEarlier = keepEarlier;
    this.started = true;
    this.newest += 1;
    this.inFlight.set(this.newest, tool);
    return this.newest;
  }

  // The open succeeded: true when it is the newest. An older one that succeeded still replaced
  // the host's session, so its agent is the one a newer open's failure leaves running.
  succeeded(id) {
    this.running = true;
    this.runningTool = this.inFlight.get(id);
    this.inFlight.delete(id);
    if (id !== this.newest) return false;
    this.exitShown = false;
    return true;
  }

  // The open failed. For the newest: {kept: tool} when an earlier agent runs on and is named
  // again, {endEarlier: true} when one runs on but must not (the page ends it), else {}.
  // An older one's failure changes nothing: {stale: true}.
  failed(id) {
    this.inFlight.delete(id);
    if (id !== this.newest) return { stale: true };
    if (!this.running) return {};
    if (this.keepEarlier) return { kept: this.runningTool };
    this.running = false;
    return { endEarlier: true };
  }

  // A "term-exit": the running agent has ended. True when its end is to be written.
  exited() {
    this.running = false;
    if (this.exitShown) return false;
    this.exitShown = true;
    return true;
  }

  // The status bar's agent item: an agent is named as guarded only while it runs.
  statusText(tool) {
    if (this.opening || !this.started) return `${tool} · starting…`;
    return this.running ? `${tool} · guarded` : `${tool} · not running`;
  }
}
