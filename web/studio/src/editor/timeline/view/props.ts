// What the timeline view takes from its host: the film's rows, the transport, the selection, the
// edits and the services of the project page. Apart from the view so that the pointer gestures read
// it without importing the component.

import type { MutableRefObject, ReactNode } from 'react';
import type { Film, LooseClip, Op } from '../../filmops';
import type { Transport } from '../../player/transport';
import type { ChatRef } from '../../../lib/host';
import type { MenuItem } from '../../../lib/ui/ContextMenu';
import type { HistoryRow } from '../history';
import type { Resource } from '../landing';
import type { TimelineBlock, TimelineLane } from '../lanes';
import type { Marker } from '../markers';
import type { Look } from './Blocks';
import type { TimelineCommands } from './commands';
import type { ToolbarSubtitles } from './Toolbar';

export type TimelineViewProps = {
  lanes: TimelineLane[];
  film: Film | null;
  totalMs: number;
  fps: number;
  transport: Transport;
  selected: string[];
  onSelect: (ids: string[]) => void;
  onEditOps: (ops: Op[], label: string) => Promise<string | null>;
  commandsRef: MutableRefObject<TimelineCommands | null>;
  look: Omit<Look, 'pxPerMs' | 'fps' | 'onFade' | 'onFadeSelect' | 'pictures' | 'waves' | 'words' | 'waveDraws' | 'waveColours' | 'theme'>;
  /** The film's markers (film markers show in the marker lane; all of them are snap points). */
  markers?: Marker[];
  /** Writes the whole list of markers (the host keeps the undo step). */
  onMarkers?: (next: Marker[]) => void;
  /** The person's names of film tracks by index, and their renaming (an empty name removes it). */
  trackNames?: Map<number, string>;
  onRenameTrack?: (docIndex: number, name: string) => void;
  /** The person's heights of film tracks by index, and their writer (null removes a track's own height). */
  trackHeights?: Map<number, number>;
  onTrackHeights?: (next: Map<number, number | null>) => void;
  /** Hands the player the clips that may sound while tracks are soloed (null: all). */
  onHeard?: (clips: Set<string> | null) => void;
  /** The project's files that could take a clip's place, and the import of one from the computer (its project path). */
  replaceFiles?: () => Resource[];
  pickReplacement?: (kind?: string) => Promise<Resource | null>;
  /** Saves clips into Saved: each as its own item, or all as one group. */
  addToSaved?: (blocks: TimelineBlock[], asOne: boolean) => void;
  /** Picks a file on the computer for a missing clip's media: its landed project path, or null. */
  pickRelink?: () => Promise<string | null>;
  /** The edit store's steps for the edit-history list, the roll to a step, and the undo key shown. */
  history?: { rows: () => HistoryRow[]; rollTo: (keep: number) => void; undoKey: string;
    /** The toolbar's undo and redo. */
    canUndo?: () => boolean; canRedo?: () => boolean; undo?: () => void; redo?: () => void };
  /** The subtitle row's content at the sheet's pixels per ms, given its place (30 px under the
   *  ruler) while subtitles are shown. */
  subtitleRow?: ((pxPerMs: number) => ReactNode) | null;
  /** The toolbar's subtitle button and "Subtitle style"; the row shows as the button says. */
  subtitles?: ToolbarSubtitles;
  /** Hands a time or a range of the film to the chat (Ctrl/⌘ on the ruler); absent without a chat. */
  onReferRuler?: (ref: ChatRef) => void;
  /** Hands blocks dragged out onto the chat panel to the chat, instead of moving them. */
  onReferBlocks?: (blocks: TimelineBlock[]) => void;
  /** The stage the film's pictures fit into, for dropped media. */
  stage?: { w: number; h: number };
  /** Imports files dropped on the rows into the project's assets; throws with a message. */
  importFiles?: (files: File[]) => Promise<Resource[]>;
  /** Takes an item of the Saved library dropped on the rows into the project: the studio's answer;
   *  throws with a message. */
  takeSaved?: (path: string) => Promise<unknown>;
  onNotice?: (text: string) => void;
  /** Told the picked transition (with its resize and remove) whenever it changes. */
  onTransition?: (t: { key: string; kind: string; lengthMs: number; resize: (ms: number) => void; remove: () => void } | null) => void;
  /** Makes a still of a video's frame (the studio's still route): its project path; throws with the reason. */
  freezeFrame?: (path: string, ms: number) => Promise<string>;
  /** This page's project and the bringing of another project's copied clip with its files. */
  projectId?: string;
  bringClip?: (from: string, clip: LooseClip) => Promise<unknown>;
  /** The project files a missing source could be relinked to. */
  relinkTo?: (src: string) => string[];
  /** The integrated loudness (LUFS) of a source between two moments in seconds; throws with the reason. */
  loudness?: (path: string, fromS: number, toS: number) => Promise<number>;
  /** Opens the export center on one clip alone (by its id). */
  exportClip?: (clipId: string) => void;
};

/** What the block menu asks of the view for the right-clicked block and the chosen clips. */
export type BlockMenuAsk = (o: { chosen: string[]; blocks: TimelineBlock[]; block: TimelineBlock; lockedRow: (b: TimelineBlock) => boolean;
  atMs: number; doc: number | null }) => MenuItem[];
