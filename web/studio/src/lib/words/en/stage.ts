const stage = {
  cropFree: 'Free',
  cropOriginal: 'Original',
  cropCancel: 'Cancel',
  cropCancelHint: 'Leave the crop as it was (Esc)',
  cropDone: 'Done',
  cropDoneHint: 'Keep the crop (Enter)',
  regionHint: 'Drag a box to reference it in chat',
  group: { align: 'Align', alignLeft: 'Align left', alignCenter: 'Align horizontal centers', alignRight: 'Align right', alignTop: 'Align top', alignMiddle: 'Align vertical centers', alignBottom: 'Align bottom', distributeX: 'Distribute horizontally', distributeY: 'Distribute vertically' },
  menu: {
    parent: 'Select parent', mask: 'Mask', notPositioned: "This layer isn't positioned, so it can't be restacked",
    alone: "Nothing overlaps it, so its order doesn't show", alreadyFront: 'Already in front of what it overlaps', alreadyBack: 'Already behind what it overlaps',
    editText: 'Edit text', hide: 'Hide', show: 'Show', lock: 'Lock', unlock: 'Unlock', reset: 'Reset adjustments',
    resetNone: 'Nothing adjusted by hand yet', lockedLayer: 'Locked — unlock it to move or edit', wholeClip: 'Select whole clip',
    copyText: 'Copy text', crop: 'Crop', front: 'Bring to front', back: 'Send to back', resetTransform: 'Reset transform', delete: 'Delete',
  },
};
export default stage;
