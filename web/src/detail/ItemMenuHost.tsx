// The action sheet of whichever tile or row asked for it (a right click, a long press, its "More"
// button), for every screen below.
import { useState, type ReactNode } from 'react';

import type { Item } from '@/api/calls';
import { ItemMenu } from '@/items/menu';

import { ItemActionSheet } from './ItemActionSheet';

export function ItemMenuHost({ children }: { children: ReactNode }) {
  const [chosen, setChosen] = useState<Item | null>(null);
  return (
    <ItemMenu.Provider value={setChosen}>
      {children}
      {chosen && <ItemActionSheet item={chosen} visible onClose={() => setChosen(null)} />}
    </ItemMenu.Provider>
  );
}
