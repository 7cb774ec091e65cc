// Everything the client does to the user's playlists on the server. Each operation shows its change
// at once, sends it, and puts the previous state back when the server refuses; every refusal ends
// in a warning toast. The session is read when the operation runs, so a sheet left open across a
// sign-out cannot write to the account that left.
import { router, type Href } from 'expo-router';
import { create } from 'zustand';

import { getSession } from '@/accounts/store';
import {
  addToPlaylist,
  createPlaylist,
  deletePlaylist,
  movePlaylistItem,
  removeFromPlaylist,
  renamePlaylist,
  type Item,
} from '@/api/calls';
import { describeError, getApi } from '@/api/client';
import { queryClient } from '@/query/client';
import { queryKeys, scopeKey, type CacheScope } from '@/query/keys';
import { toast } from '@/ui/toast';

import { forgetRecent, moveEntry, playlistMediaFor, playlistName, removeEntries, touchRecent } from './rules';

export const SIGN_IN_FIRST = 'Sign in first.';
const ENTRIES = 'playlist';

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

interface Account {
  api: ReturnType<typeof getApi>;
  userId: string;
  scope: CacheScope;
}

function account(): Account | null {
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

const warn = (error: unknown) => toast(describeError(error).title, { icon: 'exclamationmark.triangle' });

const entriesKey = (scope: CacheScope, playlistId: string) => queryKeys.children(scope, playlistId, ENTRIES);

/** Marks stale the account's playlist lists and music pages, and the playlist's own entries and item. */
function refresh(scope: CacheScope, playlistId?: string): void {
  void queryClient.invalidateQueries({ queryKey: [...scopeKey(scope), 'playlists'] });
  void queryClient.invalidateQueries({ queryKey: [...scopeKey(scope), 'music'] });
  if (playlistId) {
    void queryClient.invalidateQueries({ queryKey: entriesKey(scope, playlistId) });
    void queryClient.invalidateQueries({ queryKey: queryKeys.item(scope, playlistId) });
  }
}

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
    await addToPlaylist(acc.api, acc.userId, id, ids);
  } catch (error) {
    warn(error);
    return false;
  }
  touchRecent(id);
  addedToast(id, playlist.Name || 'the playlist');
  refresh(acc.scope, id);
  return true;
}

/** Makes a private playlist holding the items; the new playlist's id, or null on failure. */
export async function createWith(name: string, items: readonly Item[]): Promise<string | null> {
  const acc = account();
  if (!acc) return null;
  const clean = playlistName(name);
  let id: string;
  try {
    id = await createPlaylist(acc.api, acc.userId, clean, idsOf(items), playlistMediaFor(items));
  } catch (error) {
    warn(error);
    return null;
  }
  touchRecent(id);
  addedToast(id, clean);
  refresh(acc.scope, id);
  return id;
}

/** Moves the entry at `from` to `to` (clamped to the list), showing the new order at once. */
export async function moveItem(playlistId: string, from: number, to: number): Promise<void> {
  const acc = account();
  if (!acc) return;
  const key = entriesKey(acc.scope, playlistId);
  const before = queryClient.getQueryData<Item[]>(key) ?? [];
  const entryId = before[from]?.PlaylistItemId;
  const after = moveEntry(before, from, to);
  const target = after.indexOf(before[from]);
  // A move past either end that leaves the entry where it was sends nothing.
  if (!entryId || target === from) return;
  // A read already under way would put the old order back over the new one.
  await queryClient.cancelQueries({ queryKey: key });
  queryClient.setQueryData(key, after);
  try {
    await movePlaylistItem(acc.api, playlistId, entryId, target);
  } catch (error) {
    queryClient.setQueryData(key, before);
    warn(error);
  } finally {
    void queryClient.invalidateQueries({ queryKey: key });
  }
}

/** Removes the given entries (by their own entry ids, so a song listed twice loses one place). */
export async function removeItems(playlistId: string, items: readonly Item[]): Promise<void> {
  const entryIds = items.map((item) => item.PlaylistItemId).filter((id): id is string => !!id);
  if (entryIds.length === 0) return;
  const acc = account();
  if (!acc) return;
  const key = entriesKey(acc.scope, playlistId);
  await queryClient.cancelQueries({ queryKey: key });
  const before = queryClient.getQueryData<Item[]>(key);
  if (before) queryClient.setQueryData(key, removeEntries(before, entryIds));
  try {
    await removeFromPlaylist(acc.api, playlistId, entryIds);
    const only = entryIds.length === 1 ? items.find((item) => item.PlaylistItemId === entryIds[0]) : undefined;
    toast(entryIds.length === 1 ? `Removed ${only?.Name || 'the item'}` : `Removed ${entryIds.length} items`, { icon: 'trash' });
  } catch (error) {
    if (before) queryClient.setQueryData(key, before);
    warn(error);
  } finally {
    refresh(acc.scope, playlistId);
  }
}

/** Renames a playlist; true when the name is unchanged or the server took it. */
export async function rename(playlist: Item, text: string): Promise<boolean> {
  const id = playlist.Id;
  const name = playlistName(text, playlist.Name || 'Playlist');
  if (!id || name === playlist.Name) return true;
  const acc = account();
  if (!acc) return false;
  const key = queryKeys.item(acc.scope, id);
  await queryClient.cancelQueries({ queryKey: key });
  const before = queryClient.getQueryData<Item>(key);
  if (before) queryClient.setQueryData(key, { ...before, Name: name });
  try {
    await renamePlaylist(acc.api, id, name);
    toast(`Renamed to ${name}`, { icon: 'checkmark' });
    return true;
  } catch (error) {
    if (before) queryClient.setQueryData(key, before);
    warn(error);
    return false;
  } finally {
    refresh(acc.scope, id);
  }
}

/** Deletes a playlist; true on success. */
export async function remove(playlist: Item): Promise<boolean> {
  const id = playlist.Id;
  if (!id) return false;
  const acc = account();
  if (!acc) return false;
  try {
    await deletePlaylist(acc.api, id);
  } catch (error) {
    warn(error);
    return false;
  }
  forgetRecent(id);
  queryClient.removeQueries({ queryKey: queryKeys.item(acc.scope, id), exact: true });
  toast(`Deleted ${playlist.Name || 'the playlist'}`, { icon: 'checkmark' });
  refresh(acc.scope);
  return true;
}
