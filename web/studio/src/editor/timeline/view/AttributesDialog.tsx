// The choice of what "paste attributes" pastes: the groups the copied clip offers, each ticked, and
// Paste or Cancel.
//
//   <AttributesDialog groups={['place', 'fade']} words={t} onPaste={(chosen) => paste(chosen)} onCancel={close} />

import { useState } from 'react';
import type { AttrGroup } from '../clipactions';
import type { Words } from '../../../lib/words';

export function AttributesDialog({ groups, words: t, onPaste, onCancel }: {
  groups: AttrGroup[]; words: Words; onPaste: (chosen: AttrGroup[]) => void; onCancel: () => void;
}) {
  const [chosen, setChosen] = useState<AttrGroup[]>(groups);
  return (
    <div className="library-backdrop timeline-attrs-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget) onCancel(); }}>
      <div className="timeline-attrs" role="dialog" aria-label={t('timeline.pasteAttrs')}
        onKeyDown={(e) => { if (e.key === 'Escape') { e.stopPropagation(); onCancel(); } }}>
        <h2>{t('timeline.pasteAttrs')}</h2>
        {groups.map((g) => (
          <label key={g} className="timeline-attrs-group">
            <input type="checkbox" checked={chosen.includes(g)} data-group={g}
              onChange={(e) => setChosen((c) => (e.target.checked ? [...c, g] : c.filter((x) => x !== g)))} />
            {t(`timeline.attrGroups.${g}`)}
          </label>
        ))}
        <div className="timeline-attrs-buttons">
          <button type="button" onClick={onCancel}>{t('timeline.cancel')}</button>
          <button type="button" className="primary" disabled={chosen.length === 0} autoFocus onClick={() => onPaste(groups.filter((g) => chosen.includes(g)))}>
            {t('timeline.paste')}
          </button>
        </div>
      </div>
    </div>
  );
}
