// A row's header: its badge, the person's name for the track, and the lock, visibility and sound
// switches, each sent as a flag edit of the track holding the row's first clip (rows without a clip of the film have them off),
// and the solo switch. Double-clicking the header opens the name field (Enter or leaving saves,
// Escape cancels); dragging it up or down reorders tracks (the view runs the drag: onGrab).
//
//   <TrackHead lane={lane} height={h} name="Interview" words={t} onFlag={flag} onRename={rename} />

import { useState } from 'react';
import { Eye, EyeOff, Lock, LockOpen, Volume2, VolumeX } from 'lucide-react';
import type { TimelineLane } from '../lanes';
import { trackName } from '../tracknames';
import type { TrackFlag } from './trackEdits';
import type { Words, WordsIn } from '../../../lib/words';

type Props = {
  lane: TimelineLane; height: number; name?: string; words: Words;
  onFlag: (lane: TimelineLane, prop: TrackFlag, on: boolean) => void;
  onRename?: (lane: TimelineLane, name: string) => void;
  /** Whether the track is soloed, and the click on its switch (⌥ held: only this one); no switch without it. */
  soloed?: boolean;
  onSolo?: (lane: TimelineLane, only: boolean) => void;
  /** A press on the header that may become a drag to reorder. */
  onGrab?: (lane: TimelineLane, e: React.PointerEvent) => void;
  /** A right-click on the header. */
  onMenu?: (lane: TimelineLane, e: React.MouseEvent) => void;
  /** Whether the name field is open (the header menu's "Rename track" opens it), and its setter. */
  renaming?: boolean;
  setRenaming?: (on: boolean) => void;
};

export function TrackHead({ lane, height, name, words: t, onFlag, onRename, soloed, onSolo, onGrab, onMenu, renaming, setRenaming }: Props) {
  const [ownEditing, setOwnEditing] = useState(false);
  const editing = renaming ?? ownEditing;
  const setEditing = setRenaming ?? setOwnEditing;
  const off = lane.docIndex === undefined || !lane.blocks.some((b) => b.clipId && !b.pending);
  const w = (k: WordsIn<'timeline.tools'>) => t(`timeline.tools.${k}`);
  const sound = lane.role === 'video' ? (lane.muted ? w('soundOn') : w('soundOff')) : lane.role === 'audio' ? (lane.muted ? w('unmuteTrack') : w('muteTrack')) : null;
  const title = `${name || lane.name || lane.badge}${lane.main && lane.index === 0 ? ` · ${w('mainTrack')}` : ''}`;
  const save = (v: string) => { setEditing(false); onRename?.(lane, trackName(v)); };
  return (
    <div className={`timeline-head${lane.locked ? ' locked' : ''}${editing ? ' editing' : ''}`} style={{ height }} data-head={lane.lane} title={title}
      onDoubleClick={(e) => { if (onRename && !off && !(e.target as HTMLElement).closest('button')) setEditing(true); }}
      onPointerDown={(e) => { e.stopPropagation(); if (!editing && !off && !(e.target as HTMLElement).closest('button')) onGrab?.(lane, e); }}
      onContextMenu={(e) => { if (onMenu) { e.preventDefault(); e.stopPropagation(); onMenu(lane, e); } }}>
      {editing ? (
        <input className="timeline-head-name-field" autoFocus maxLength={40} placeholder={lane.badge} defaultValue={name ?? ''}
          onKeyDown={(e) => {
            if (e.key === 'Enter') save(e.currentTarget.value);
            else if (e.key === 'Escape') { e.stopPropagation(); setEditing(false); }
          }}
          onBlur={(e) => { if (editing) save(e.currentTarget.value); }} />
      ) : (
        <span className="timeline-head-label">
          <span className="timeline-badge">{lane.badge}</span>
          {name && height >= 34 ? <span className="timeline-head-name">{name}</span> : null}
        </span>
      )}
      <span className="timeline-head-switches">
        <button type="button" className={`head-switch${lane.locked ? ' on' : ''}`} disabled={off} data-switch="locked"
          aria-pressed={lane.locked} title={lane.locked ? w('unlockTrack') : w('lockTrack')} aria-label={lane.locked ? w('unlockTrack') : w('lockTrack')}
          onClick={() => onFlag(lane, 'locked', !lane.locked)}>{lane.locked ? <Lock size={12} aria-hidden="true" /> : <LockOpen size={12} aria-hidden="true" />}</button>
        <button type="button" className={`head-switch${lane.hidden ? ' on' : ''}`} disabled={off} data-switch="hidden"
          aria-pressed={lane.hidden} title={lane.hidden ? w('showTrack') : w('hideTrack')} aria-label={lane.hidden ? w('showTrack') : w('hideTrack')}
          onClick={() => onFlag(lane, 'hidden', !lane.hidden)}>{lane.hidden ? <EyeOff size={12} aria-hidden="true" /> : <Eye size={12} aria-hidden="true" />}</button>
        {sound ? (
          <button type="button" className={`head-switch${lane.muted ? ' on' : ''}`} disabled={off} data-switch="muted"
            aria-pressed={lane.muted} title={sound} aria-label={sound}
            onClick={() => onFlag(lane, 'muted', !lane.muted)}>{lane.muted ? <VolumeX size={12} aria-hidden="true" /> : <Volume2 size={12} aria-hidden="true" />}</button>
        ) : null}
        {onSolo && (lane.role === 'video' || lane.role === 'audio') ? (
          <button type="button" className={`head-switch solo${soloed ? ' on' : ''}`} disabled={off} data-switch="solo"
            aria-pressed={Boolean(soloed)} title={soloed ? w('unsolo') : w('solo')} aria-label={soloed ? w('unsolo') : w('solo')}
            onClick={(e) => onSolo(lane, e.altKey)}>S</button>
        ) : null}
      </span>
    </div>
  );
}
