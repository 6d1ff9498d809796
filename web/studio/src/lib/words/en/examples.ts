const examples = {
  empty: 'No examples to show yet.',
  loadFailed: 'Couldn’t load the examples.',
  start: 'Start from this',
};
export default examples;
