// The full-page sign-in: by password or by SMS code, registration and the three steps of a password
// reset. Every refusal names what to fix: in the editor's words where the studio knows the case, else
// in the account service's own message.
import { useState, type FormEvent, type ReactNode } from 'react';
import { accountErrorText } from '../../lib/accountErrors';
import { apiCall } from '../../lib/api';
import { useWords } from '../../lib/prefs';

type Mode = 'password' | 'sms' | 'register' | 'reset';

function Field({ label, value, onChange, type = 'text', auto }: {
  label: string; value: string; onChange: (v: string) => void; type?: string; auto?: string;
}) {
  return (
    <label className="signin-field">
      <span>{label}</span>
      <input type={type} value={value} autoComplete={auto} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

/** Shows the sign-in forms; `onSignedIn` runs after a route reports a stored sign-in. `inline`: the
 *  form alone, as the settings' Providers section holds it, instead of the full page. */
export function SignInScreen({ onSignedIn, inline = false }: { onSignedIn: () => void; inline?: boolean }) {
  const t = useWords();
  const [mode, setMode] = useState<Mode>('password');
  const [phone, setPhone] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [registerCode, setRegisterCode] = useState('');
  const [resetToken, setResetToken] = useState('');
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);

  // One call at a time; its refusal is shown and nothing typed is lost.
  const run = async (call: () => Promise<void>) => {
    setBusy(true);
    setError('');
    setNote('');
    try {
      await call();
    } catch (e) {
      setError(accountErrorText(e, t));
    } finally {
      setBusy(false);
    }
  };
  const go = (m: Mode) => { setMode(m); setError(''); setNote(''); setCode(''); setResetToken(''); };
  const post = (path: string, json: Record<string, string>) => apiCall(`home/${path}`, { method: 'POST', json });
  const sendCode = (path: string, scene?: string) => run(async () => {
    await post(path, scene ? { phone, scene } : { phone });
    setNote(t('home.codeSent'));
  });

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (mode === 'password') void run(async () => { await post('login', { phone, password }); onSignedIn(); });
    else if (mode === 'sms') void run(async () => { await post('login/sms', { phone, code }); onSignedIn(); });
    else if (mode === 'register') {
      void run(async () => { await post('register', { phone, password, code, register_code: registerCode }); onSignedIn(); });
    } else if (!resetToken) {
      void run(async () => {
        const r = await post('password-reset/verify', { phone, code });
        setResetToken(typeof r.reset_token === 'string' ? r.reset_token : '');
      });
    } else {
      void run(async () => {
        await post('password-reset', { phone, reset_token: resetToken, new_password: password });
        go('password');
        setPassword('');
        setNote(t('home.resetDone'));
      });
    }
  };

  const codeRow = (path: string, scene?: string) => (
    <div className="signin-code">
      <Field label={t('home.code')} value={code} onChange={setCode} auto="one-time-code" />
      <button type="button" disabled={busy} onClick={() => void sendCode(path, scene)}>{t('home.sendCode')}</button>
    </div>
  );
  let fields: ReactNode;
  let action = t('home.signIn');
  if (mode === 'password') fields = <Field label={t('home.password')} value={password} onChange={setPassword} type="password" auto="current-password" />;
  else if (mode === 'sms') fields = codeRow('sms/send', 'login');
  else if (mode === 'register') {
    action = t('home.registerSubmit');
    fields = (
      <>
        {codeRow('sms/send', 'register')}
        <Field label={t('home.password')} value={password} onChange={setPassword} type="password" auto="new-password" />
        <Field label={t('home.registerCode')} value={registerCode} onChange={setRegisterCode} />
      </>
    );
  } else if (!resetToken) {
    action = t('home.verify');
    fields = codeRow('password-reset/send');
  } else {
    action = t('home.resetSubmit');
    fields = <Field label={t('home.newPassword')} value={password} onChange={setPassword} type="password" auto="new-password" />;
  }
  const signingIn = mode === 'password' || mode === 'sms';
  let title = t('home.title');
  if (mode === 'register') title = t('home.registerTitle');
  else if (mode === 'reset') title = t('home.resetTitle');

  const form = (
      <form className={inline ? 'signin-card signin-inline' : 'signin-card'} aria-label={title} onSubmit={submit}>
        {inline ? null : <div className="logo" aria-hidden="true">F</div>}
        {inline ? <h3>{title}</h3> : <h1>{title}</h1>}
        <p className="signin-subtitle">{t('home.subtitle')}</p>
        {signingIn ? (
          <div className="signin-tabs" role="tablist">
            <button type="button" role="tab" aria-selected={mode === 'password'} onClick={() => go('password')}>{t('home.byPassword')}</button>
            <button type="button" role="tab" aria-selected={mode === 'sms'} onClick={() => go('sms')}>{t('home.bySms')}</button>
          </div>
        ) : null}
        <Field label={t('home.phone')} value={phone} onChange={setPhone} type="tel" auto="tel" />
        {fields}
        {error ? <p className="signin-error" role="alert">{error}</p> : null}
        {note ? <p className="signin-note" role="status">{note}</p> : null}
        <button type="submit" className="primary" disabled={busy}>{busy ? t('home.working') : action}</button>
        {signingIn ? (
          <div className="signin-links">
            <button type="button" className="link" onClick={() => go('reset')}>{t('home.forgot')}</button>
            <span>{t('home.noAccount')} <button type="button" className="link" onClick={() => go('register')}>{t('home.register')}</button></span>
          </div>
        ) : (
          <div className="signin-links"><button type="button" className="link" onClick={() => go('password')}>{t('home.back')}</button></div>
        )}
      </form>
  );
  return inline ? form : <main className="signin-screen">{form}</main>;
}
