const external = {
  openInBrowser: 'Open in your browser',
  copyLink: 'Copy link',
};
export default external;
