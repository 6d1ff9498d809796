// The desktop program offered in a plain browser: the system its download is for, and the ask that
// has the studio open that download (or the product's home page) in the person's browser.
//
//   await askDesktopDownload();   // never fails: the studio answers {} whatever it could open

import { studioApi } from './api';

/** The system the desktop download asks for, from the browser's user agent: "win" or "mac" with
 *  "x64" or "arm64"; {} for other systems (no installer is built for them: the studio opens the
 *  product's home page) and when it cannot be told. */
export function desktopSystem(userAgent: string): { os?: string; arch?: string } {
  const ua = userAgent.toLowerCase();
  let os = '';
  if (ua.includes('windows')) os = 'win';
  else if (ua.includes('mac os x') || ua.includes('macintosh')) os = 'mac';
  let arch = '';
  if (/arm64|aarch64/.test(ua)) arch = 'arm64';
  else if (/x86_64|x64|win64|amd64|wow64/.test(ua)) arch = 'x64';
  // Browsers on the Mac name an Intel processor whatever the machine; the Intel build runs on both
  // kinds of Mac, so it is the safe choice there.
  else if (os === 'mac') arch = 'x64';
  return os && arch ? { os, arch } : {};
}

/** Asks the studio to open the desktop program's download for this browser's system. */
export async function askDesktopDownload(): Promise<void> {
  await studioApi.desktop(desktopSystem(navigator.userAgent)).catch(() => {});
}
