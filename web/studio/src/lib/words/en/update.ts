const update = {
  reloadWhenSaved: 'Studio was updated. Reload once your edits are saved.',
  reload: 'Reload',
};
export default update;
