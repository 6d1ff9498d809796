// The person's language and theme choices for this browser: kept in local storage, followed across
// tabs through storage events and, while "system", through the browser's own settings.
//
//   const t = useWords();                 // re-renders when the language changes
//   setLanguageChoice('ja');
//   setThemeChoice('system');

import { useSyncExternalStore } from 'react';
import { LOCAL, readLocal, writeLocal } from './storage';
import { choiceOf, currentLanguageFor, wordFor, type Language, type LanguageChoice, type WordKey, type Words } from './words';

export type ThemeChoice = 'dark' | 'light' | 'system';

const listeners = new Set<() => void>();
const notify = () => { for (const l of [...listeners]) l(); };
const subscribe = (l: () => void) => { listeners.add(l); return () => { listeners.delete(l); }; };

function preferred(): readonly string[] {
  const nav = globalThis.navigator;
  if (!nav) return [];
  if (nav.languages && nav.languages.length) return nav.languages;
  return nav.language ? [nav.language] : [];
}

let language: Language = 'en';
let version = 0;

export const languageChoice = (): LanguageChoice => choiceOf(readLocal(LOCAL.language));
export const currentLanguage = () => language;

function recomputeLanguage() {
  const next = currentLanguageFor(languageChoice(), preferred());
  if (globalThis.document) document.documentElement.lang = next;
  if (next !== language) {
    language = next;
    version++;
    notify();
  }
}

export function setLanguageChoice(choice: LanguageChoice) {
  writeLocal(LOCAL.language, choice === 'system' ? null : choice);
  recomputeLanguage();
  version++;
  notify();
}

export const themeChoice = (): ThemeChoice => {
  const v = readLocal(LOCAL.theme);
  return v === 'light' || v === 'system' ? v : 'dark';
};

function darkScheme(): boolean {
  try {
    return globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches ?? true;
  } catch {
    return true;
  }
}

function applyTheme() {
  const c = themeChoice();
  const resolved = c === 'system' ? (darkScheme() ? 'dark' : 'light') : c;
  globalThis.document?.documentElement.setAttribute('data-theme', resolved);
}

export function setThemeChoice(choice: ThemeChoice) {
  writeLocal(LOCAL.theme, choice);
  applyTheme();
  version++;
  notify();
}

/** Computes the language, applies the theme and follows the browser and other tabs. Once per page. */
export function startPrefs() {
  recomputeLanguage();
  applyTheme();
  window.addEventListener('languagechange', () => { if (languageChoice() === 'system') recomputeLanguage(); });
  window.addEventListener('storage', (e) => {
    if (e.key === LOCAL.language || e.key === null) recomputeLanguage();
    if (e.key === LOCAL.theme || e.key === null) { applyTheme(); version++; notify(); }
  });
  try {
    matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
      if (themeChoice() === 'system') applyTheme();
    });
  } catch {
    // A browser without media queries keeps the theme it started with.
  }
}

/** The lookup t(key) in the current language; the screen re-renders when the language changes. */
export function useWords(): Words {
  useSyncExternalStore(subscribe, () => version);
  const lang = language;
  return (key: WordKey) => wordFor(key, lang);
}

/** Re-renders on any change of the language or theme choice (the settings screen). */
export function usePrefsVersion(): number {
  return useSyncExternalStore(subscribe, () => version);
}
