// The sign-in screens in Chromium against a real studio that requires a sign-in and talks to the
// account service's loopback stand-in: a wrong password's message, signing in by password and
// reaching the editor, a sibling program's sign-in of another account asked and accepted or
// declined, and the library's account button with its popover and sign-out.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { startFakeHome } from '../../../../tests/node/start.mjs';
import { emptyFilmProject, keyedAddress, launchChromium, startStudio, studioCaller, tempFolder } from './harness.mjs';

const OWN = '13800000001';
const SIBLING = '13900000002';
const fakeProgram = join(process.env.FW_BINARY_DIR || join(import.meta.dirname, '../../../../build'), 'server', 'home', 'fake_home_server');

let fake;
let studio;
let browser;
let call;
let projectId;
before(async () => {
  fake = await startFakeHome(fakeProgram, [`${OWN}:right-pw`, '--sibling', SIBLING]);
  [studio, browser] = await Promise.all([
    startStudio({
      env: { HOME_BASE_URL: fake.origin, CLOUD_BASE_URL: fake.origin, FRINDLEWICK_LOGIN: '', QUENLARK_APPS_DIR: tempFolder('fw-apps-') },
      args: ['--apps-card'],
    }),
    launchChromium(),
  ]);
  call = studioCaller(studio, assert);
  projectId = (await emptyFilmProject(call, 'fw-signin-film-')).id;
});
after(async () => {
  await browser?.close();
  await studio?.stop();
  fake?.child.stdin.end();
});

async function waitForPhone(phone) {
  for (let i = 0; i < 300; i++) {
    if ((await call('GET', 'home/status')).phone === phone) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`the studio never signed in ${phone}`);
}

// The project's editor in a new page once `phone` is signed in.
async function signedInEditor(phone) {
  await waitForPhone(phone);
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${projectId}`));
  await page.getByRole('button', { name: 'Settings' }).first().waitFor();
  return page;
}

// The sibling's offer of another account as the open editor's question; `page` must show it.
async function offerSibling(page) {
  const digest = createHash('sha256').update(SIBLING).digest('hex');
  let reply;
  for (let i = 0; i < 100; i++) {
    const res = await fetch(`${studio.origin}/sign-in`, {
      method: 'POST',
      headers: { authorization: `Bearer ${studio.key}`, 'x-quenlark-account': digest, 'content-type': 'application/json' },
      body: JSON.stringify({ token: fake.siblings[SIBLING], account: digest }),
    });
    reply = { status: res.status, body: await res.json() };
    if (res.status !== 503) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(reply, { status: 200, body: { status: 'pending', message: '' } });
  return page.getByRole('alertdialog', { name: 'Switch account?' });
}

test('a wrong password shows the service\'s message; the right one opens the editor', async () => {
  const before = await call('GET', 'home/status');
  assert.deepEqual([before.required, before.logged_in, before.phone], [true, false, null]);
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${projectId}`));
  const form = page.getByRole('form', { name: 'Sign in to Frindlewick' });
  // Nothing typed: the studio's refusal in the editor's words, not its own Chinese.
  await form.getByRole('button', { name: 'Sign in' }).click();
  await form.getByRole('alert').filter({ hasText: 'Enter your phone number and your password.' }).waitFor();
  await form.getByLabel('Phone number').fill(OWN);
  await form.getByLabel('Password').fill('wrong-pw');
  await form.getByRole('button', { name: 'Sign in' }).click();
  await form.getByRole('alert').filter({ hasText: '手机号或密码错误' }).waitFor();
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-signin-shot-'), 'refused.png') });
  assert.equal((await call('GET', 'home/status')).logged_in, false);
  // What was typed stays for the second try.
  assert.equal(await form.getByLabel('Phone number').inputValue(), OWN);
  await form.getByLabel('Password').fill('right-pw');
  await form.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Settings' }).first().waitFor();
  await form.waitFor({ state: 'detached' });
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-signin-shot-'), 'editor.png') });
  const status = await call('GET', 'home/status');
  assert.equal(status.logged_in, true);
  assert.equal(status.phone, OWN);
  await page.close();
});

test('a sibling program\'s sign-in of another account is asked with the masked phone and accepted', async () => {
  const page = await signedInEditor(OWN);
  // The offer needs an open editor page: the gate's socket counts once it is up.
  const question = await offerSibling(page);
  await question.getByText('139****0002').waitFor();
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-signin-shot-'), 'offer.png') });
  await question.getByRole('button', { name: 'Switch account' }).click();
  await question.waitFor({ state: 'detached' });
  await waitForPhone(SIBLING);
  assert.deepEqual(await call('GET', 'home/signin'), { pending: null });
  await page.getByRole('button', { name: 'Settings' }).first().waitFor();
  await page.close();
});

test('after signing out, a password reset in three steps, then a sign-in by SMS code', async () => {
  await call('POST', 'home/logout', {});
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${projectId}`));
  await page.getByRole('button', { name: 'Forgot your password?' }).click();
  const reset = page.getByRole('form', { name: 'Reset your password' });
  await reset.getByLabel('Phone number').fill(OWN);
  await reset.getByRole('button', { name: 'Send code' }).click();
  await reset.getByText('A code was sent to your phone.').waitFor();
  await reset.getByLabel('Verification code').fill('000000');
  await reset.getByRole('button', { name: 'Verify' }).click();
  await reset.getByRole('alert').filter({ hasText: '验证码错误' }).waitFor();
  await reset.getByLabel('Verification code').fill('123456');
  await reset.getByRole('button', { name: 'Verify' }).click();
  await reset.getByLabel('New password').fill('new-pw');
  await reset.getByRole('button', { name: 'Set the new password' }).click();
  const form = page.getByRole('form', { name: 'Sign in to Frindlewick' });
  await form.getByText('Your password was changed. Sign in with it.').waitFor();
  await form.getByRole('tab', { name: 'SMS code' }).click();
  await form.getByRole('button', { name: 'Send code' }).click();
  await form.getByLabel('Verification code').fill('123456');
  await form.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Settings' }).first().waitFor();
  assert.equal((await call('GET', 'home/status')).phone, OWN);
  // The new password is the one the service now holds.
  await call('POST', 'home/logout', {});
  await call('POST', 'home/login', { phone: OWN, password: 'new-pw' });
  await page.close();
});

test('when the service drops the sign-in, the open editor goes back to the sign-in screen', async () => {
  const page = await signedInEditor(OWN);
  assert.equal(await fake.tell(`revoke ${OWN}`), 'ok');
  // The next call made with the stored sign-in learns it; the page is told through its socket.
  await call('GET', 'home/account');
  await page.getByRole('form', { name: 'Sign in to Frindlewick' }).waitFor();
  assert.equal((await call('GET', 'home/status')).logged_in, false);
  await page.close();
});

test('declining a sibling program\'s sign-in keeps the account that is signed in', async () => {
  await call('POST', 'home/login', { phone: OWN, password: 'new-pw' });
  const page = await signedInEditor(OWN);
  const question = await offerSibling(page);
  await question.getByText('139****0002').waitFor();
  await question.getByRole('button', { name: 'Keep the current one' }).click();
  await question.waitFor({ state: 'detached' });
  assert.deepEqual(await call('GET', 'home/signin'), { pending: null });
  assert.equal((await call('GET', 'home/status')).phone, OWN);
  await page.close();
});

test('the library\'s account button shows the account and signs out', async () => {
  const page = await signedInEditor(OWN);
  await page.getByRole('button', { name: 'Projects', exact: true }).click();
  const button = page.getByRole('dialog').getByRole('button', { name: '138****0001' });
  await button.click();
  const popover = page.getByRole('dialog', { name: 'Account' });
  await popover.getByRole('heading', { name: 'Ann' }).waitFor();
  await popover.getByText('ann@example.com').waitFor();
  const row = (name) => popover.locator('.account-rows div').filter({ hasText: name }).locator('dd');
  assert.equal(await row('Credits left').textContent(), '1234.50');
  assert.match(await row('Requests').textContent(), /^\d+$/);
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-signin-shot-'), 'account.png') });
  await popover.getByRole('button', { name: 'Refresh' }).click();
  await popover.getByRole('heading', { name: 'Ann' }).waitFor();
  await popover.getByRole('button', { name: 'Log out' }).click();
  // The studio requires a sign-in, so the gate puts its screen in the library's place.
  await page.getByRole('form', { name: 'Sign in to Frindlewick' }).waitFor();
  const status = await call('GET', 'home/status');
  assert.deepEqual([status.logged_in, status.phone], [false, null]);
  await page.close();
});
