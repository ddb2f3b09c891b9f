// A session bus of the tests' own (dbus-daemon), as a desktop session runs one: it listens at the
// given addresses and starts services from the user's own service directory
// (~/.local/share/dbus-1/services of `home`), where an agent running as the user can put one.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';

let started = 0;

/**
 * Starts the bus and resolves with its process once it listens; the caller ends it (`kill()`).
 *
 * @param {object} options
 * @param {string} options.home the user's home, whose service directory the bus reads
 * @param {string} options.dir where the bus's configuration file goes
 * @param {string[]} options.listen the bus's addresses ("unix:path=…", "unix:abstract=…")
 * @param {string[]} [options.asUser] a command prefix that runs the bus as another user (setpriv …)
 * @param {Record<string,string>} [options.env] further environment of the bus
 * @param {number} [options.serviceStartMs] how long the bus waits for a service it started to
 *   take its name (the bus's own default is 25 s)
 */
export async function sessionBus({ home, dir, listen, asUser = [], env = {}, serviceStartMs }) {
  const config = join(dir, `bus-${process.pid}-${started++}.conf`);
  const limit = serviceStartMs ? `\n  <limit name="service_start_timeout">${serviceStartMs}</limit>` : '';
  await writeFile(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
${listen.map((address) => `  <listen>${address}</listen>`).join('\n')}
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>${limit}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const command = [...asUser, 'dbus-daemon', `--config-file=${config}`, '--nofork', '--print-address=1'];
  const daemon = spawn(command[0], command.slice(1), {
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: join(home, '.local', 'share'), ...env },
    stdio: ['ignore', 'pipe', process.env.ZELVOR_E2E_VERBOSE ? 'inherit' : 'ignore'],
  });
  await Promise.race([
    once(daemon.stdout, 'data'),
    once(daemon, 'exit').then(([code]) => {
      throw new Error(`dbus-daemon ended (${code}) before it listened`);
    }),
  ]);
  return daemon;
}
