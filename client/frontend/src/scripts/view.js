// The whole view at once: every region drawn from the state.

import { renderCategories, renderLocations } from './filters.js';
import { renderGrid } from './grid.js';
import { renderRecents } from './recents.js';
import { renderStatus } from './status.js';

export function render() {
  renderStatus();
  renderLocations();
  renderCategories();
  renderGrid();
  renderRecents();
}
