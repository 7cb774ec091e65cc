// Everything the client does to the user's playlists on the server. Each operation shows its change
// at once, sends it, and puts the previous state back when the server refuses (the cache's side of
// that is the playlists' query module); every refusal ends in a warning toast that names the change
// that did not happen. The session is read when the operation runs, so a sheet left open across a
// sign-out cannot write to the account that left.
import { router, type Href } from 'expo-router';
import { create } from 'zustand';

import { getSession } from '@/accounts/store';
import type { Item } from '@/api/calls';
import { describeError, getApi } from '@/api/client';
import type { CacheApi } from '@/query/session';
import { toast } from '@/ui/toast';

import { playlistMutations, shownEntries } from './queries';
import { forgetRecent, moveEntry, playlistMediaFor, playlistName, touchRecent } from './rules';

export const SIGN_IN_FIRST = 'Sign in first.';

interface SheetState {
  /** The items to add; null while the add-to-playlist sheet is closed. */
  items: Item[] | null;
  /** The playlist whose name is being changed, or null. */
  renaming: Item | null;
}

export const usePlaylistSheets = create<SheetState>(() => ({ items: null, renaming: null }));

/** Opens the add-to-playlist sheet for the items that have ids; nothing when none has one. */
export function openAddToPlaylist(items: Item | readonly Item[]): void {
  const list = (Array.isArray(items) ? items : [items]) as Item[];
  const withIds = list.filter((item) => !!item.Id);
  if (withIds.length > 0) usePlaylistSheets.setState({ items: withIds });
}

export const closeAddToPlaylist = () => usePlaylistSheets.setState({ items: null });

/** Opens the rename sheet for a playlist. */
export function openRenamePlaylist(playlist: Item): void {
  usePlaylistSheets.setState({ renaming: playlist });
}

export const closeRenamePlaylist = () => usePlaylistSheets.setState({ renaming: null });

// -- plumbing ----------------------------------------------------------------------------------

function account(): CacheApi | null {
  const session = getSession();
  if (!session) {
    toast(SIGN_IN_FIRST, { icon: 'exclamationmark.triangle' });
    return null;
  }
  return {
    api: getApi(session.serverUrl, session.token),
    userId: session.userId,
    scope: { serverId: session.serverId, userId: session.userId },
  };
}

/** A refusal names what did not happen, then why: "Could not create “Road trip”: Not found". */
const warn = (failure: string, error: unknown) => toast(`${failure}: ${describeError(error).title}`, { icon: 'exclamationmark.triangle' });

export function playlistHref(id: string, name: string): Href {
  return { pathname: '/(tabs)/(music)/item/[id]', params: { id, type: 'Playlist', name } } as Href;
}

function addedToast(id: string, name: string): void {
  toast(`Added to ${name}`, { icon: 'checkmark', action: { label: 'Open', onPress: () => router.push(playlistHref(id, name)) } });
}

const idsOf = (items: readonly Item[]) => items.map((item) => item.Id).filter((id): id is string => !!id);

// -- operations --------------------------------------------------------------------------------

/** Adds the items to a playlist; true on success. */
export async function addItems(playlist: Item, items: readonly Item[]): Promise<boolean> {
  const ids = idsOf(items);
  const id = playlist.Id;
  if (ids.length === 0 || !id) return false;
  const acc = account();
  if (!acc) return false;
  try {
    await playlistMutations.add(acc, id, ids);
  } catch (error) {
    warn(`Could not add to ${playlist.Name || 'the playlist'}`, error);
    return false;
  }
  touchRecent(id);
  addedToast(id, playlist.Name || 'the playlist');
  return true;
}

/** Makes a private playlist holding the items; the new playlist's id, or null on failure. */
export async function createWith(name: string, items: readonly Item[]): Promise<string | null> {
  const acc = account();
  if (!acc) return null;
  const clean = playlistName(name);
  let id: string;
  try {
    id = await playlistMutations.create(acc, clean, idsOf(items), playlistMediaFor(items));
  } catch (error) {
    warn(`Could not create “${clean}”`, error);
    return null;
  }
  touchRecent(id);
  addedToast(id, clean);
  return id;
}

/** Moves the entry at `from` to `to` (clamped to the list), showing the new order at once. */
export async function moveItem(playlistId: string, from: number, to: number): Promise<void> {
  const acc = account();
  if (!acc) return;
  const before = shownEntries(acc.scope, playlistId) ?? [];
  const entryId = before[from]?.PlaylistItemId;
  const after = moveEntry(before, from, to);
  const target = after.indexOf(before[from]);
  // A move past either end that leaves the entry where it was sends nothing.
  if (!entryId || target === from) return;
  try {
    await playlistMutations.move(acc, playlistId, entryId, target, after);
  } catch (error) {
    warn(`Could not move ${before[from]?.Name || 'the entry'}`, error);
  }
}

/** Removes the given entries (by their own entry ids, so a song listed twice loses one place). */
export async function removeItems(playlistId: string, items: readonly Item[]): Promise<void> {
  const entryIds = items.map((item) => item.PlaylistItemId).filter((id): id is string => !!id);
  if (entryIds.length === 0) return;
  const acc = account();
  if (!acc) return;
  const only = entryIds.length === 1 ? items.find((item) => item.PlaylistItemId === entryIds[0]) : undefined;
  const what = entryIds.length === 1 ? only?.Name || 'the item' : `${entryIds.length} items`;
  try {
    await playlistMutations.removeEntries(acc, playlistId, entryIds);
    toast(`Removed ${what}`, { icon: 'trash' });
  } catch (error) {
    warn(`Could not remove ${what}`, error);
  }
}

/** Renames a playlist; true when the name is unchanged or the server took it. */
export async function rename(playlist: Item, text: string): Promise<boolean> {
  const id = playlist.Id;
  const name = playlistName(text, playlist.Name || 'Playlist');
  if (!id || name === playlist.Name) return true;
  const acc = account();
  if (!acc) return false;
  try {
    await playlistMutations.rename(acc, id, name);
    toast(`Renamed to ${name}`, { icon: 'checkmark' });
    return true;
  } catch (error) {
    warn(`Could not rename ${playlist.Name || 'the playlist'}`, error);
    return false;
  }
}

/** Deletes a playlist; true on success. */
export async function remove(playlist: Item): Promise<boolean> {
  const id = playlist.Id;
  if (!id) return false;
  const acc = account();
  if (!acc) return false;
  try {
    await playlistMutations.delete(acc, id);
  } catch (error) {
    warn(`Could not delete ${playlist.Name || 'the playlist'}`, error);
    return false;
  }
  forgetRecent(id);
  toast(`Deleted ${playlist.Name || 'the playlist'}`, { icon: 'checkmark' });
  return true;
}
