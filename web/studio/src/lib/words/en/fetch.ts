const fetch = {
  title: 'Get from GitHub',
  address: 'Address of a repository, or of a folder in one (GitHub or GitLab)',
  placeholder: 'https://github.com/owner/repository/tree/main/folder',
  start: 'Get it',
  retry: 'Try again',
  cancel: 'Stop',
  close: 'Close',
  bytes: '{got} received',
  bytesOf: '{got} of {total}',
  phase: { lookup: 'Looking it up…', download: 'Downloading…', checkout: 'Unpacking…', copy: 'Putting it in your library…' },
};
export default fetch;
