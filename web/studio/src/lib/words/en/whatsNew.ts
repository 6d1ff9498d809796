const whatsNew = {
  title: 'What’s new in Frindlewick {version}',
  lead: 'Here is what changed in this version.',
  pool: 'The media pool shows each page as a picture, drawn as its first clip shows it.',
  viewer: 'Pages play, pause and scrub in the media viewer, with their time.',
  menus: 'Menus close on Escape or a click outside, and every field follows the dark theme.',
  installer: 'Installing an agent’s connection component asks before it runs.',
  faster: 'Pictures of pages no longer hold up edits and pastes while they are drawn.',
  close: 'Got it',
};
export default whatsNew;
