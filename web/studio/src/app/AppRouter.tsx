import { useEffect, useState } from 'react';
import { Settings } from 'lucide-react';
import { studioApi, withTimeLimit } from '../lib/api';
import { hasTabs, leaveGoneProject, listen, listenSettingsMenu, openProject, type StudioHost, type Tab } from '../lib/host';
import { useWords } from '../lib/prefs';
import { openEventSocket } from '../lib/sockets';
import { ProjectEditor, type EditorDialogs } from '../editor/ProjectEditor';
import { ConnectionBanner } from './ConnectionBanner';
import { WhatsNew } from './WhatsNew';
import { Library } from './library/Library';
import { LoadingScreen } from '../lib/ui/LoadingScreen';
import { SettingsDialog } from './settings/SettingsDialog';
import { useAccount } from './account/account';
import { AccountButton } from './account/AccountButton';
import type { SectionId } from './settings/sections';
import { navigate, usePath } from './router';

const PROJECT_PATH = /^\/projects\/([\w-]+)/;

/** In a browser: the first project that is not missing, else the launcher. */
function BrowserHome() {
  const [launcher, setLauncher] = useState(false);
  useEffect(() => {
    withTimeLimit(studioApi.projects(), 15000).then((list) => {
      const first = list.find((p) => !p.missing);
      if (first) navigate(`/projects/${first.id}`, true);
      else setLauncher(true);
    }, () => setLauncher(true));
  }, []);
  if (!launcher) return <LoadingScreen label="connection.opening" />;
  return <Library mode="page" currentId="" host={null} onOpen={(id) => navigate(`/projects/${id}`)} onRemoved={() => {}} />;
}

/** The desktop program's home tab: its title bar and the launcher. */
function HomeTab({ host }: { host: StudioHost }) {
  const t = useWords();
  const [tabs, setTabs] = useState<Tab[]>([]);
  const [settings, setSettings] = useState<SectionId | null>(null);
  useEffect(() => listenSettingsMenu(host, setSettings), [host]);
  useEffect(() => {
    host.tabs?.list?.().then((l) => setTabs(Array.isArray(l?.tabs) ? l.tabs : []), () => {});
    return listen(host.tabs?.onChange, host.tabs, (list: Tab[]) => { if (Array.isArray(list)) setTabs(list); });
  }, [host]);
  return (
    <>
      <div className="titlebar" data-titlebar="">
        <span className="titlebar-logo-space" />
        <button type="button" title={t('nav.settings')} aria-label={t('nav.settings')} onClick={() => setSettings('general')}>
          <Settings size={16} aria-hidden="true" />
        </button>
        {tabs.length > 0 ? <span className="tab-count">{tabs.length}</span> : null}
      </div>
      <div className="below-titlebar">
        <Library mode="page" currentId="" host={host} onOpen={(id) => openProject(host, id, navigate)} onRemoved={() => {}} />
      </div>
      {settings ? <SettingsDialog host={host} section={settings} onClose={() => setSettings(null)} /> : null}
    </>
  );
}

/** The library and the settings over a project's editor, and whether the person is signed in. */
function editorDialogs(id: string, host: StudioHost | null, signedIn: boolean | null, openAccount?: () => void): EditorDialogs {
  const open = (pid: string) => (hasTabs(host) ? openProject(host, pid, navigate) : navigate(`/projects/${pid}`));
  return {
    library: (onClose, examples) => (
      <Library mode="dialog" currentId={id} host={host} onOpen={open} onRemoved={() => leaveGoneProject(host, navigate)} onClose={onClose} examples={examples} />
    ),
    settings: (section, onClose) => <SettingsDialog host={host} section={section as SectionId} onClose={onClose} />,
    open,
    account: () => <AccountButton />,
    openAccount,
    signedIn,
  };
}

/** Routes between the launcher and a project's editor and owns the editor-wide socket. */
export function AppRouter({ host }: { host: StudioHost | null }) {
  const path = usePath();
  const account = useAccount();
  const signedIn = typeof account?.status.logged_in === 'boolean' ? account.status.logged_in : null;
  useEffect(() => openEventSocket('events', () => {}, { watch: true }), []);
  const m = PROJECT_PATH.exec(path);
  let route;
  if (m) {
    const id = m[1];
    route = (
      <ProjectEditor key={id} id={id} host={host} dialogs={editorDialogs(id, host, signedIn, account?.openDialog)} onGone={() => leaveGoneProject(host, navigate)} />
    );
  } else if (hasTabs(host)) {
    route = <HomeTab host={host!} />;
  } else {
    route = <BrowserHome />;
  }
  return (
    <>
      {route}
      <ConnectionBanner host={host} />
      <WhatsNew />
    </>
  );
}
