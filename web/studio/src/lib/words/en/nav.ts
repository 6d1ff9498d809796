const nav = {
  home: 'Home',
  settings: 'Settings',
  projects: 'Projects',
};
export default nav;
