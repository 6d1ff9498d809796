const library = {
  cancelSelect: 'Cancel',
  deleteSelected: 'Delete',
  deselectAll: 'Deselect all',
  noMatches: 'No projects match your search',
  select: 'Select',
  selectAll: 'Select all',
  selectedCount: '{n} selected',
  sortDuration: 'Longest',
  sortLabel: 'Sort',
  sortNewest: 'Newest',
  sortOldest: 'Oldest',
  sortRecent: 'Recently opened',
  sortTitle: 'Name (A–Z)',
  toggleSelect: 'Select',
  viewCards: 'Card view',
  viewList: 'List view',
};
export default library;
