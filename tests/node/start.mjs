// Starting the outside processes the node tests drive, one way for every harness: Debian's Chromium
// through playwright-core, and `frindlewick studio` until it announces its editor origin and key.
//
//   const browser = await launchChromium({ args: ['--autoplay-policy=no-user-gesture-required'] });
//   const studio = await runStudio(program, { port: 0, env });   // { child, origin, key, stop(), describe() }
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// The switches this closed network needs; playwright-core gives every launch a fresh profile folder.
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

// CI shares its cores with other tests that run Chromium too: a page load there can take longer than
// playwright's 30 s, so every page gets more time before a wait counts as a failure.
const PAGE_WAIT_MS = 60000;
const PAGE_LOAD_MS = 90000;

/** Debian's Chromium (or FRINDLEWICK_CHROMIUM), headless, with `args` after the common switches;
 *  every context and page it opens waits PAGE_WAIT_MS for an element and PAGE_LOAD_MS for a load. */
export async function launchChromium({ args = [] } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.FRINDLEWICK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...args],
  });
  // browser.newPage opens its page through newContext, so this covers both.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(PAGE_WAIT_MS);
    context.setDefaultNavigationTimeout(PAGE_LOAD_MS);
    return context;
  };
  return browser;
}

// How long a studio may take to announce itself on a loaded machine before the start fails.
const ANNOUNCE_MS = 60000;

/** Ends a child process with SIGTERM and resolves once it has exited (at once when it already had). */
export function stopChild(child) {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once('exit', () => done());
    child.kill('SIGTERM');
  });
}

// How many of a studio's last standard-error lines are kept to tell what it did before a failure.
const KEPT_LINES = 40;

/** Starts `program studio --port <port>` with `env` as its whole environment and resolves once it has
 *  announced its editor origin and launch key on standard error: { child, origin, key, stop(),
 *  describe() }. It rejects when the studio exits first (`portTaken` set when its port was in use) or
 *  stays silent for ANNOUNCE_MS, after which it is killed so it cannot keep the test process alive.
 *  Once announced, the studio's last KEPT_LINES lines of standard error are kept, and `describe()`
 *  tells whether it still runs or how it ended (exit code or signal) with those lines; an end that
 *  `stop()` did not ask for is written to this process's standard error at once, since every later
 *  call then fails with no word of why. */
export function runStudio(program, { port = 0, env = process.env, args = [] } = {}) {
  const child = spawn(program, ['studio', '--port', String(port), ...args], { env, stdio: ['pipe', 'ignore', 'pipe'] });
  const lines = [];
  let stopping = false;
  let origin = `on port ${port}`;
  const describe = () => {
    const state = child.exitCode !== null ? `exited with code ${child.exitCode}`
      : child.signalCode !== null ? `was ended by ${child.signalCode}${stopping ? '' : ', which the test did not send'}`
        : `still runs (pid ${child.pid})`;
    return `the studio ${origin} ${state}; its last lines of standard error:\n${lines.join('\n')}`;
  };
  return new Promise((res, rej) => {
    const timer = setTimeout(() => {
      child.removeAllListeners('exit');
      child.kill('SIGKILL');
      rej(new Error(`studio did not announce itself in ${ANNOUNCE_MS / 1000} s:\n${lines.join('\n')}`));
    }, ANNOUNCE_MS);
    child.once('error', (err) => { clearTimeout(timer); rej(err); });
    child.once('exit', (code) => {
      clearTimeout(timer);
      const err = new Error(`studio exited with ${code}:\n${lines.join('\n')}`);
      err.portTaken = lines.some((l) => l.includes('address already in use'));
      rej(err);
    });
    let announced = false;
    createInterface({ input: child.stderr }).on('line', (line) => {
      lines.push(line);
      if (announced && lines.length > KEPT_LINES) lines.shift();
      const m = !announced && /^Studio: (http:\/\/127\.0\.0\.1:\d+)\/\?key=(\S+)$/.exec(line);
      if (!m) return;
      announced = true;
      origin = `at ${m[1]}`;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      child.once('exit', () => { if (!stopping) process.stderr.write(`\n${describe()}\n`); });
      res({ child, origin: m[1], key: m[2], describe, stop: () => { stopping = true; return stopChild(child); } });
    });
  });
}

/** Starts the account service's stand-in program with `args` and resolves once it has printed its
 *  first line: { child, origin, siblings (phone: token), tell(line) → its answer line }. Closing its
 *  input (child.stdin.end()) ends it. */
export function startFakeHome(program, args = []) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let waiter = null;
  createInterface({ input: child.stdout }).on('line', (l) => {
    if (waiter) { const w = waiter; waiter = null; w(l); } else lines.push(l);
  });
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => { waiter = r; }));
  const tell = (line) => { child.stdin.write(`${line}\n`); return next(); };
  return new Promise((res, rej) => {
    child.once('error', rej);
    child.once('exit', (code) => rej(new Error(`the account stand-in exited with ${code}`)));
    next().then((first) => res({ child, tell, ...JSON.parse(first) }));
  });
}
