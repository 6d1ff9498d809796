const projectMenu = {
  delete: 'Delete',
  more: 'More',
  open: 'Open',
  rename: 'Rename',
};
export default projectMenu;
