// The editor page's start: word tables and choices, the bridge read once, then the app.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AccountGate } from './app/account/AccountGate';
import { AppRouter } from './app/AppRouter';
import { setProjectChanged } from './lib/api';
import { readHost } from './lib/host';
import { startPrefs } from './lib/prefs';
import { setProjectEventHook } from './lib/sockets';
import './styles.css';

startPrefs();
const host = readHost();
if (host && typeof host.projectChanged === 'function') {
  const tell = (p: unknown) => host.projectChanged!(p);
  setProjectChanged(tell);
  setProjectEventHook(tell);
}

// The title bar of the desktop program on macOS leaves room for the window's buttons.
const titlebar = host?.titlebar;
if (titlebar && typeof titlebar === 'object') {
  const root = document.documentElement;
  root.setAttribute('data-host-titlebar', '');
  if (typeof titlebar.insetRight === 'number' && titlebar.insetRight > 0) {
    root.style.setProperty('--titlebar-right-x', `${Math.min(titlebar.insetRight, 240)}px`);
  }
  const inset = (px: unknown) => {
    if (typeof px === 'number' && px >= 0) root.style.setProperty('--titlebar-logo-x', `${Math.min(200, Math.max(6, px))}px`);
  };
  inset(titlebar.inset);
  if (typeof titlebar.onChange === 'function') titlebar.onChange(inset);
}

// Focus rings only for keyboard users.
document.documentElement.setAttribute('data-focus-nav', 'pointer');
window.addEventListener('keydown', (e) => {
  if (e.key === 'Tab') document.documentElement.setAttribute('data-focus-nav', 'tab');
}, true);
window.addEventListener('pointerdown', () => document.documentElement.setAttribute('data-focus-nav', 'pointer'), true);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AccountGate>
      <AppRouter host={host} />
    </AccountGate>
  </StrictMode>,
);
