// The rows a grid places before it draws them: each as tall as its tallest tile, so a row whose
// films all lack a year, or a name, is shorter than one where any has it.
import type { Item } from '@/api/calls';
import { gridRows } from '@/items/ItemGrid';

const film = (name: string, year?: number) => ({ Id: name || 'untitled', Type: 'Movie', Name: name, ProductionYear: year }) as Item;
// A poster 120 wide is 180 high; the title's line is 6 + 18 under it, the year's 2 + 16 more.
const ART = 180;
const TITLE = 24;
const YEAR = 18;
const GAP = 12;

describe('grid rows', () => {
  it('makes each row as tall as its tallest tile and places it after the rows above and their gaps', () => {
    const items = [film('A', 2001), film('B'), film('C'), film('D'), film(''), film(''), film('G')];
    const rows = gridRows(items, 2, 120, 'poster', GAP, 1)!;
    expect(rows.lengths).toEqual([ART + TITLE + YEAR, ART + TITLE, ART + 6, ART + TITLE]);
    expect(rows.offsets).toEqual([0, ART + TITLE + YEAR + GAP, 2 * (ART + GAP) + 2 * TITLE + YEAR, 3 * (ART + GAP) + 2 * TITLE + YEAR + 6]);
  });

  it('leaves the rows to be measured where large text lets titles wrap', () => {
    expect(gridRows([film('A', 2001)], 3, 120, 'poster', GAP, 1.5)).toBeNull();
  });
});
