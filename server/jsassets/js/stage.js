// The in-picture editing stage, put inline into the studio's film pages; a classic script, so it
// exports nothing. Placeholder until the stage lands.
void 0;
