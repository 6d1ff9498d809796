// The keyboard shortcuts section of the settings dialog. The shortcut table and its editing belong
// to the shortcuts screen; until it takes this place the section lists nothing.
import { useWords } from '../../lib/prefs';

export function ShortcutsSection() {
  const t = useWords();
  return <p className="muted" data-section-slot="shortcuts">{t('settings.shortcuts.intro')}</p>;
}
