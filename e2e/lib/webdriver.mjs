// A small W3C WebDriver client over Node's fetch: just what the end-to-end tests use.

export class WebDriverError extends Error {
  constructor(method, path, value) {
    super(`${method} ${path}: ${value?.error ?? 'error'}: ${value?.message ?? JSON.stringify(value)}`);
    this.name = 'WebDriverError';
    this.code = value?.error;
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError(method, path, { error: `HTTP ${response.status}`, message: text });
  }
  if (!response.ok) throw new WebDriverError(method, path, parsed.value);
  return parsed.value;
}

/** The driver's error for a session it no longer has: the application crashed, hung or was gone. */
export const LOST_SESSION = 'invalid session id';

/** The error with the driver's and the application's last messages after its own. */
export function withLastMessages(error, messages) {
  error.message += `\n(the driver's and the application's last messages:)\n${messages}`;
  return error;
}

export class WebDriverSession {
  /**
   * @param {string} base the driver's URL, e.g. http://127.0.0.1:4444
   * @param {() => string} lastMessages the driver's and the application's last messages, which
   *   an error that says the session is lost carries: they are what tells why.
   */
  constructor(base, id, capabilities, lastMessages = () => '') {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
    this.lastMessages = lastMessages;
  }

  static async create(base, alwaysMatch, lastMessages) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch } });
    return new WebDriverSession(base, value.sessionId, value.capabilities, lastMessages);
  }

  async command(method, path, body) {
    try {
      return await request(this.base, method, `/session/${this.id}${path}`, body);
    } catch (error) {
      throw error.code === LOST_SESSION ? withLastMessages(error, this.lastMessages()) : error;
    }
  }

  /** Runs a function body in the page; its return value comes back. */
  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  /** Runs a function body in the page; it answers by calling its last argument. */
  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args });
  }

  setTimeouts(timeouts) {
    return this.command('POST', '/timeouts', timeouts);
  }

  title() {
    return this.command('GET', '/title');
  }

  /** The window's contents as PNG bytes. */
  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  async delete() {
    await request(this.base, 'DELETE', `/session/${this.id}`);
  }
}

/** Resolves once the driver answers /status as ready, or throws after the time-out. */
export async function waitForDriver(base, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const status = await request(base, 'GET', '/status');
      if (status?.ready !== false) return;
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`WebDriver at ${base} did not start: ${error.message}`);
    }
    if (Date.now() > deadline) throw new Error(`WebDriver at ${base} is not ready`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
