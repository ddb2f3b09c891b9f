// A test console that this device can enrol with, and the enrolment as a user makes it.
import { click, type } from './harness.mjs';
import { startTestConsole } from '../console/test-console.mjs';

/**
 * Starts the test console serving `policy`, answering only the install token `token`, and
 * handing out the provision of `tenant` under that token at /d/<token>.
 */
export async function enrolmentConsole({ policy, token, tenant }) {
  const testConsole = await startTestConsole();
  testConsole.setPolicy(policy);
  testConsole.setInstallToken(token);
  testConsole.addProvision(token, { tenant });
  return testConsole;
}

/** Enrols as a user does: the console's provision link pasted into the settings panel, "Enroll". */
export async function enrolInPanel(app, testConsole, token) {
  await type(app, '#enroll-token', `${testConsole.origin}/d/${token}`);
  await click(app, '#enroll-btn');
}
