// The whole view, drawn from `state`: every region follows each change of the state (each
// region redraws only what differs from what it drew last).

import { paintStars } from './favourites.js';
import { renderCategories, renderLocations } from './filters.js';
import { dropCards, renderGrid } from './grid.js';
import { renderRecents } from './recents.js';
import { onStateChange } from './state.js';
import { renderStatus } from './status.js';

export function render() {
  renderStatus();
  renderLocations();
  renderCategories();
  renderGrid();
  renderRecents();
}

export function wireView() {
  onStateChange((what) => {
    // Lock or sign-out: no card stays, not even a spare one out of the document.
    if (what === 'forget') dropCards();
    // A server search shows its devices; the tabs keep counting the catalog's.
    if (what === 'search') {
      renderStatus();
      renderGrid();
      return;
    }
    render();
    // Cards that stay in the document keep their star until told.
    if (what === 'lists') paintStars();
  });
}
