// The set-up an end-to-end file starts with, as one call at its top (or at the top of a describe
// block): before the tests, a virtual display, the test console, a HOME with a fake agent, the
// application on that display, and what the tests expect it to have done by then (the agent
// ready, the device enrolled, the enrolment panel closed); after them, all of it ended.
import { after, before } from 'node:test';

import { startTestConsole } from '../console/test-console.mjs';
import { enrolInPanel, enrolmentConsole } from './enrolment.mjs';
import {
  App,
  closeEnrolmentPanel,
  enrol,
  fakeAgentHome,
  startDisplay,
  temporaryHome,
  waitForTerminal,
} from './harness.mjs';

// How long the agent may take to say it is ready, and the policy to arrive, on a loaded machine.
const READY_TIMEOUT_MS = 30_000;

/**
 * Registers the set-up's hooks and gives its objects at once, so that the file can name them
 * at its top; they work once the file's tests begin. A file's own steps go in `prepare` or
 * `started` rather than in a `before` hook of its own: the runner starts a file's top-level
 * `before` hooks together, not one after the other, so a hook of the file's would run beside
 * the start instead of before or after it.
 *
 *   display      {display, stop} of the virtual display
 *   app          the application (an App), unless `launch` is false
 *   testConsole  the test console's client, when `console` is given
 *
 * @param {object} [options]
 * @param {string} [options.agent] the script of a fake claude CLI (see fakeAgentHome)
 * @param {string} [options.codex] the script of a fake codex CLI
 * @param {boolean} [options.isolateAgent] the user's configuration asks for the agent's sandbox
 * @param {boolean} [options.home] a temporary HOME made here even without a fake agent (one made
 *   here is not removed, so its files stay for a look after a failure)
 * @param {(session: {home?: string, display: object, testConsole: object}) => Promise<object|void>} [options.prepare]
 *   the file's own steps before the start (files in the HOME, servers; with `launch` false, after
 *   the display and the console); may give further environment (`env`) and further options of
 *   App.launch (`machineConfig`, `scratch`)
 * @param {Record<string,string>} [options.env] further environment of the application
 * @param {false|object} [options.launch] false: the file starts its applications itself; else
 *   further options of App.launch (machineConfig, scratch)
 * @param {true|{policy: object, token: string, tenant: string}} [options.console] a test
 *   console; with a token, one this device can enrol with (see enrolmentConsole)
 * @param {{token: string, inPanel?: boolean}} [options.enrol] enrols with the console under the
 *   install token once started: as a provision link would (`enrol`), or with `inPanel` as a user
 *   does in the settings panel (`enrolInPanel`)
 * @param {string} [options.ready] a text the terminal shows once the agent has started, waited for
 * @param {string} [options.policyName] once enrolled, the policy name the bottom bar shows, waited for
 * @param {boolean} [options.closeEnrolmentPanel] the enrolment panel is closed last
 * @param {(session: {home?: string, display: object, app: App, testConsole: object}) => Promise<void>} [options.started]
 *   the file's own steps once all that is done
 * @param {boolean|(() => boolean|Promise<boolean>)} [options.when] false (or a function giving false when the set-up
 *   begins): nothing is set up, and the file's tests skip themselves
 */
export function windowSession(options = {}) {
  const display = {};
  const app = new App();
  const testConsole = options.console ? {} : undefined;

  before(async () => {
    const wanted = typeof options.when === 'function' ? await options.when() : (options.when ?? true);
    if (!wanted) return;
    Object.assign(display, await startDisplay());
    if (options.console) Object.assign(testConsole, await consoleOf(options.console));
    const launching = options.launch !== false;
    const { home, env } = launching ? await homeOf(options) : {};
    const { env: preparedEnv, ...prepared } = (await options.prepare?.({ home, display, testConsole })) ?? {};
    if (!launching) return;
    await app.launch({
      ...options.launch,
      ...prepared,
      display: display.display,
      home,
      env: { ...env, ...options.env, ...preparedEnv },
    });
    await settle(app, testConsole, options);
    await options.started?.({ home, display, app, testConsole });
  });

  after(async () => {
    await app.close();
    await testConsole?.close?.();
    await display.stop?.();
  });

  return { display, app, testConsole };
}

function consoleOf(wanted) {
  return wanted === true ? startTestConsole() : enrolmentConsole(wanted);
}

// The HOME and environment of the start: a fake agent's, a plain temporary HOME, or none (the
// application then has one of its own, removed when it closes).
async function homeOf({ agent, codex, isolateAgent, home }) {
  if (agent !== undefined || codex !== undefined || isolateAgent) return fakeAgentHome(agent, { codex, isolateAgent });
  if (home) return { home: await temporaryHome(), env: {} };
  return { home: undefined, env: {} };
}

async function settle(app, testConsole, { ready, enrol: enrolment, policyName, closeEnrolmentPanel: close }) {
  if (ready) {
    const shown = (rows) => rows.some((row) => row.includes(ready));
    await waitForTerminal(app, shown, { what: `"${ready}"`, timeoutMs: READY_TIMEOUT_MS });
  }
  if (enrolment?.inPanel) await enrolInPanel(app, testConsole, enrolment.token);
  else if (enrolment) await enrol(app, testConsole.origin, enrolment.token);
  if (policyName) {
    const shown = `document.getElementById('bb-policy').textContent === ${JSON.stringify(policyName)}`;
    await app.waitFor(shown, READY_TIMEOUT_MS);
  }
  if (close) await closeEnrolmentPanel(app);
}
