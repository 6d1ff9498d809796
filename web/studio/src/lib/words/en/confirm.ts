const confirm = {
  cancel: 'Cancel',
  confirm: 'Confirm',
  delete: 'Delete',
  deleteTitle: 'Delete this project?',
  deleteManyTitle: 'Delete these {n} projects?',
  deleteDesc: 'Its folder, with the film and everything in it, moves to {trash}.',
  deleteManyDesc: 'Their folders, with the films and everything in them, move to {trash}.',
};
export default confirm;
