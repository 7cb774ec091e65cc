// The playlist's part of its detail screen: its entries, play and shuffle, reorder mode.
import type { Item } from '@/api';

export interface PlaylistBodyProps {
  item: Item;
}

export function PlaylistBody({ item }: PlaylistBodyProps) {
  void item;
  return null;
}
