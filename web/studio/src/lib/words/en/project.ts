const project = {
  untitled: 'Untitled',
  close: 'Close',
  projects: 'Projects',
  deleteFailed: 'Delete failed. Please retry.',
  renameFailed: 'Rename failed. Please retry.',
  loading: 'Loading the film…',
  tracks: 'Tracks',
  clips: '{n} clips',
  broken: 'film.html cannot be read',
  back: 'All projects',
};
export default project;
