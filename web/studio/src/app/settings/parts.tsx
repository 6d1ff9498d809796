// The rows and switches every section of the settings dialog is made of.
import type { ReactNode } from 'react';

export function Row({ title, hint, children }: { title: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="grow"><div className="settings-row-title">{title}</div>{hint ? <div className="muted">{hint}</div> : null}</div>
      {children}
    </div>
  );
}

export function Switch({ label, on, onChange, disabled }: { label: string; on: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  return <input type="checkbox" role="switch" aria-label={label} checked={on} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />;
}
