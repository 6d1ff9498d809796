const viewer = {
  wholeFilm: 'Show the whole film',
  stats: '{fps} fps drawn · {late} of {frames} refreshes late',
  statsRendered: 'from a preview render',
  drawing: 'Drawing the first frame',
  failed: 'The preview couldn\'t be drawn.',
  needsChromium: 'This page uses something your browser doesn\'t have. Films are drawn and exported with Chromium: open Studio in Chrome or Edge.',
};
export default viewer;
