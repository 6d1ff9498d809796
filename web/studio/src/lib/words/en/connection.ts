const connection = {
  lost: 'Lost the connection to Studio. Reconnecting…',
  goneDesktop: 'Studio has stopped. Quit and reopen the Frindlewick app to bring it back.',
  goneBrowser: 'Studio has stopped. Run this in a terminal, or ask your agent to open Frindlewick again: this page reconnects by itself.',
  copied: 'Copied',
  lockedTitle: 'This browser isn’t signed in to Studio',
  lockedText: 'Studio is running, but it only lets in a browser that opened it once with its key. Open the full address with ?key= that `frindlewick studio` printed when it started; afterwards this browser can use Studio’s address as it is.',
  opening: 'Opening project',
};
export default connection;
