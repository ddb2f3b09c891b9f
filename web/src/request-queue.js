// A queue that keeps only a few requests in flight: a flood of agent output can make thousands
// of alert records in seconds, and each one started at once would be its own console request,
// all open together. Records wait here, in order, and none is dropped; the memory they hold is
// that of the records themselves (a few hundred bytes each). DOM-free.

export class RequestQueue {
  /**
   * @param send starts one request for an item and gives its promise; a rejection only ends it
   * @param limit the most requests in flight at once
   */
  constructor(send, limit) {
    this._send = send;
    this._limit = Math.max(1, limit);
    this._waiting = [];
    this._head = 0;
    this._inFlight = 0;
  }

  /** Queues one item; it is sent once fewer than `limit` requests are in flight. */
  add(item) {
    this._waiting.push(item);
    this._next();
  }

  /** Items not sent yet. */
  get waiting() {
    return this._waiting.length - this._head;
  }

  /** Requests in flight. */
  get inFlight() {
    return this._inFlight;
  }

  _next() {
    while (this._inFlight < this._limit && this._head < this._waiting.length) {
      const item = this._waiting[this._head];
      this._waiting[this._head++] = undefined;
      this._compact();
      this._inFlight += 1;
      let sent;
      try {
        sent = Promise.resolve(this._send(item));
      } catch (error) {
        sent = Promise.reject(error);
      }
      sent
        .catch(() => {})
        .then(() => {
          this._inFlight -= 1;
          this._next();
        });
    }
  }

  // Taken items are cut off the front now and then, so a long queue costs no shifting per item.
  _compact() {
    if (this._head < 1024 || this._head * 2 < this._waiting.length) return;
    this._waiting = this._waiting.slice(this._head);
    this._head = 0;
  }
}
