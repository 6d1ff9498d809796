// The English word table: the reference every other language follows, and the fallback for a key
// another table lacks. {fileManager} and {trash} are filled with the platform's names at load.
const en = {
  nav: {
    home: 'Home',
    settings: 'Settings',
  },
  external: {
    openInBrowser: 'Open in your browser',
    copyLink: 'Copy link',
  },
  launcher: {
    title: 'Projects',
    empty: 'No projects yet.',
    open: 'Open',
    missing: 'Missing',
    reveal: 'Reveal in {fileManager}',
    trash: 'Move to {trash}',
  },
  home: {
    checking: 'Checking your login…',
  },
  update: {
    reloadWhenSaved: 'Studio was updated. Reload once your edits are saved.',
    reload: 'Reload',
  },
  connection: {
    lost: 'Lost the connection to Studio. Reconnecting…',
    goneDesktop: 'Studio has stopped. Quit and reopen the Frindlewick app to bring it back.',
    goneBrowser: 'Studio has stopped. Run this in a terminal, or ask your agent to open Frindlewick again: this page reconnects by itself.',
    copied: 'Copied',
    lockedTitle: 'This browser isn’t signed in to Studio',
    lockedText: 'Studio is running, but it only lets in a browser that opened it once with its key. Open the full address with ?key= that `frindlewick studio` printed when it started; afterwards this browser can use Studio’s address as it is.',
    opening: 'Opening project',
  },
  project: {
    loading: 'Loading the film…',
    tracks: 'Tracks',
    clips: '{n} clips',
    broken: 'film.html cannot be read',
    back: 'All projects',
  },
  history: {
    undo: 'Undo', redo: 'Redo',
    stepEdit: 'Edit',
    stepMove: 'Move',
    stepTrim: 'Trim',
    stepSplit: 'Split',
    stepDelete: 'Delete',
    stepStage: 'Stage size',
    notVersioned: 'Not versioned · cleared on exit',
  },
  confirm: {
    cancel: 'Cancel',
    confirm: 'Confirm',
  },
};

export type WordTable = { [key: string]: string | WordTable };
export default en as WordTable;
