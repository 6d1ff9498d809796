// The timeline's transitions and fade handles: their refusals, the kinds' names and the titles.
const transitions = {
  none: 'There is no cut there: select a clip, or put the playhead by a cut',
  locked: 'A clip it changes is on a locked track',
  short: 'The clips are too short for that',
  kind: { dissolve: 'Cross dissolve', crossfade: 'Audio crossfade', 'dip-black': 'Dip to black', 'dip-white': 'Dip to white' },
  markTitle: '{kind} · {s} s — drag an edge to change its length; Delete removes it',
  fadeIn: 'Fade in',
  fadeOut: 'Fade out',
  handleTitle: '{what}: {s} s — drag inward to fade (⌥: this clip alone)',
  dragLabel: '{what} {s} s',
};
export default transitions;
