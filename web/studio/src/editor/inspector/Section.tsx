// One inspector section: a title with a disclosure triangle and buttons on the right, open or
// closed as the person left it (kept by section id in the browser).
//
//   <Section id="timing" title={t('inspector.timing')}>…fields…</Section>

import { useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import { LOCAL, readLocal, writeLocal } from '../../lib/storage';

const CLOSED_BY_DEFAULT = ['advanced'];

function closedMap(): Record<string, boolean> {
  try {
    const v = JSON.parse(readLocal(LOCAL.inspectorClosed) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

/** Whether a section starts closed: as the person left it, else closed only for "advanced". */
const isClosed = (id: string) => closedMap()[id] ?? CLOSED_BY_DEFAULT.includes(id);

export function Section({ id, title, buttons, children }: { id: string; title: string; buttons?: ReactNode; children: ReactNode }) {
  const [closed, setClosed] = useState(() => isClosed(id));
  const flip = () => {
    const next = !closed;
    setClosed(next);
    writeLocal(LOCAL.inspectorClosed, JSON.stringify({ ...closedMap(), [id]: next }));
  };
  return (
    <section className="insp-section" data-section={id}>
      <header>
        <button type="button" className="insp-disclose" aria-expanded={!closed} onClick={flip}>
          {closed ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
          <span>{title}</span>
        </button>
        {buttons ? <span className="insp-buttons">{buttons}</span> : null}
      </header>
      {closed ? null : <div className="insp-body">{children}</div>}
    </section>
  );
}
