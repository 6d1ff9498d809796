// The editor-film bridge, put inline into the studio's pages; a classic script, so it exports
// nothing. Placeholder until the bridge lands.
void 0;
