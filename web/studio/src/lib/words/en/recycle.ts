// Why the trash would not take an item: the sentence and the reason of each refusal the studio
// answers (code "recycle"). {trash} and {fileManager} are the platform's names.
const recycle = {
  refused: '{name} cannot go to {trash}: {reason}. It was left where it is; {fileManager} can delete it for good',
  network: 'it is on a network drive, where {trash} cannot keep it',
  'no-volume': 'the system did not say which volume {drive} is on, so {trash} could not be checked',
  removable: 'it is on a removable drive, where {trash} cannot keep it',
  'no-bin': '{trash} cannot keep files of {drive}',
  policy: 'a policy here has {trash} delete files right away',
  nuke: '{trash} of {drive} is set to delete files right away',
  'too-big': 'it is {size}, more than {trash} of {drive} holds ({holds})',
};
export default recycle;
