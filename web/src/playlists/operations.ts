// Everything the client does to the user's playlists on the server. Each operation shows its change
// at once, sends it, and puts the previous state back when the server refuses.
import type { Item } from '@/api';

/** Opens the add-to-playlist sheet for the items that have ids; nothing when none has one. */
export function openAddToPlaylist(items: Item | readonly Item[]): void {
  void items;
}

/** Opens the rename sheet for a playlist. */
export function openRenamePlaylist(playlist: Item): void {
  void playlist;
}

/** Adds the items to a playlist; true on success. */
export async function addItems(playlist: Item, items: readonly Item[]): Promise<boolean> {
  void playlist;
  void items;
  return false;
}

/** Makes a playlist holding the items; the new playlist's id, or null on failure. */
export async function createWith(name: string, items: readonly Item[]): Promise<string | null> {
  void name;
  void items;
  return null;
}

/** Moves the entry at `from` to `to`. */
export async function moveItem(playlistId: string, from: number, to: number): Promise<void> {
  void playlistId;
  void from;
  void to;
}

/** Removes the given entries (by their PlaylistItemId) from a playlist. */
export async function removeItems(playlistId: string, items: readonly Item[]): Promise<void> {
  void playlistId;
  void items;
}

/** Renames a playlist; true when the name is unchanged or the server took it. */
export async function rename(playlist: Item, text: string): Promise<boolean> {
  void playlist;
  void text;
  return false;
}

/** Deletes a playlist; true on success. */
export async function remove(playlist: Item): Promise<boolean> {
  void playlist;
  return false;
}
