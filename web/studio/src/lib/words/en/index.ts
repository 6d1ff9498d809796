// The English word table: the reference every other language follows, and the fallback for a key
// another table lacks. {fileManager} and {trash} are filled with the platform's names at load.
import fetch from './fetch';
import external from './external';
import launcher from './launcher';
import library from './library';
import projectMenu from './projectMenu';
import projects from './projects';
import home from './home';
import update from './update';
import connection from './connection';
import project from './project';
import viewer from './viewer';
import history from './history';
import settings from './settings';
import pool from './pool';
import exports from './exports';
import versions from './versions';
import confirm from './confirm';
import shortcuts from './shortcuts';
import timeline from './timeline';
import player from './player';
import nav from './nav';
import inspector from './inspector';
import layers from './layers';
import editor from './editor';
import examples from './examples';
import gallery from './gallery';
import captions from './captions';
import chat from './chat';
import spend from './spend';
import stage from './stage';
import whatsNew from './whatsNew';
import transitions from './transitions';
import recycle from './recycle';

const en = {
  fetch,
  external,
  launcher,
  library,
  projectMenu,
  projects,
  home,
  update,
  connection,
  project,
  viewer,
  history,
  settings,
  pool,
  exports,
  versions,
  confirm,
  shortcuts,
  timeline,
  player,
  nav,
  inspector,
  layers,
  editor,
  examples,
  gallery,
  captions,
  chat,
  spend,
  stage,
  whatsNew,
  transitions,
  recycle,
};

export type WordTable = { [key: string]: string | WordTable };

/** The dotted keys of the texts below a table: `nav.home`, `timeline.stepMove`, ... */
type KeysOf<T, Above extends string = ''> = {
  [K in keyof T & string]: T[K] extends string ? `${Above}${K}` : KeysOf<T[K], `${Above}${K}.`>;
}[keyof T & string];
/** The key of a text of the English table, which every other language follows. */
export type WordKey = KeysOf<typeof en>;

export default en as WordTable;
