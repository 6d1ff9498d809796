import type { WordTable } from '../en';
import nav from './nav';
import fetch from './fetch';
import external from './external';
import launcher from './launcher';
import update from './update';
import connection from './connection';
import project from './project';
import viewer from './viewer';
import history from './history';
import confirm from './confirm';
import library from './library';
import projectMenu from './projectMenu';
import projects from './projects';
import shortcuts from './shortcuts';
import timeline from './timeline';
import player from './player';
import settings from './settings';
import pool from './pool';
import exports from './exports';
import versions from './versions';
import inspector from './inspector';
import layers from './layers';
import editor from './editor';
import examples from './examples';
import gallery from './gallery';
import spend from './spend';
import captions from './captions';
import stage from './stage';
import chat from './chat';
import whatsNew from './whatsNew';
import transitions from './transitions';
import recycle from './recycle';
import home from './home';

// Of the `home` section only the account's reasons the editor gives: the sign-in screens show in English.
const es: WordTable = {
  nav,
  fetch,
  external,
  launcher,
  update,
  connection,
  project,
  viewer,
  history,
  confirm,
  library,
  projectMenu,
  projects,
  shortcuts,
  timeline,
  player,
  settings,
  pool,
  exports,
  versions,
  inspector,
  layers,
  editor,
  examples,
  gallery,
  spend,
  captions,
  stage,
  chat,
  whatsNew,
  transitions,
  recycle,
  home,
};
export default es;
