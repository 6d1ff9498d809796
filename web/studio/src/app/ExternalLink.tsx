import type { ReactNode } from 'react';

/** A link out of the studio: a new window that learns nothing of the page it came from. */
export function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  return <a href={href} target="_blank" rel="noopener noreferrer">{children}</a>;
}
