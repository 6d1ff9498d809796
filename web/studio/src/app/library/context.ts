// What the library's actions share: the screen's props, its lists and the state setters they move,
// and how a studio failure reads. The screen builds one per render; the actions close over it.
//
//   const ctx: LibraryContext = { t, untitled, props, lists, view, counts, browsing, flash, setBusy, ... };
//   const opening = openingActions(ctx);

import type { Dispatch, SetStateAction } from 'react';
import { ApiError } from '../../lib/api';
import type { StudioHost } from '../../lib/host';
import type { LibraryLists } from './lists';
import type { ProjectEntry, View } from './model';
import type { Words } from '../../lib/words';

export type LibraryProps = {
  mode: 'page' | 'dialog';
  currentId: string;
  host: StudioHost | null;
  onOpen: (id: string) => void;
  onRemoved: () => void;
  onClose?: () => void;
  /** Opens on the examples gallery, with the example of that id or address brought into view when
   *  one is named (the chat's "show-examples"). */
  examples?: { open?: string };
};

export type { Words };
export type Busy = 'creating' | 'opening' | null;
export type Browsing = { mode: 'open' } | { mode: 'locate'; project: ProjectEntry };
export type Confirm = { title: string; text: string; button: string; danger: boolean; run: () => void };
export type MoveTarget = { kind: 'project'; id: string; name: string; from: string | null } | { kind: 'folder'; id: string; name: string; from: string | null };
export type Editing = { kind: 'project' | 'folder'; id: string };

export type LibraryContext = {
  t: Words;
  untitled: string;
  props: LibraryProps;
  lists: LibraryLists;
  view: View;
  /** Every folder's number of projects, its subfolders' included. */
  counts: Map<string, number>;
  busy: Busy;
  browsing: Browsing | null;
  flash: (text: string) => void;
  setBusy: (b: Busy) => void;
  setBrowsing: (b: Browsing | null) => void;
  setConfirm: (c: Confirm | null) => void;
  setSelected: Dispatch<SetStateAction<Set<string> | null>>;
  setEditing: (e: Editing | null) => void;
  setMove: (m: MoveTarget | null) => void;
  /** Shows a folder's contents (null: the top level) in the section of all projects. */
  showFolder: (id: string | null) => void;
};

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
export const statusOf = (e: unknown) => (e instanceof ApiError ? e.status : 0);
export const codeOf = (e: unknown) => (e instanceof ApiError ? e.body?.code : undefined);
