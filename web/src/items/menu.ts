// Where an item's actions open from a row or tile: the screen (or the tabs around it) that holds
// the action sheet gives the opener; without one, rows and tiles offer no menu of their own.
import { createContext, useContext } from 'react';

import type { Item } from '@/api/calls';

export type OpenItemMenu = (item: Item) => void;

export const ItemMenu = createContext<OpenItemMenu | null>(null);

export const useItemMenu = () => useContext(ItemMenu);
