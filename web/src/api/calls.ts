// The server calls the client makes, with their parameters and limits. Requests go through the
// client's own HTTP instance, so every one carries the identity and meets the hooks.
import type { Api } from '@jellyfin/sdk';
import type {
  AuthenticationResult,
  BaseItemDto,
  LyricDto,
  MediaSegmentDto,
  PlaybackInfoDto,
  PlaybackInfoResponse,
  PlaybackProgressInfo,
  PlaybackStartInfo,
  PlaybackStopInfo,
  PublicSystemInfo,
  QuickConnectResult,
  UserDto,
} from '@jellyfin/sdk/lib/generated-client/models';
import { CanceledError, isAxiosError, isCancel } from 'axios';

import { plainHttp } from './client';
import { serverUrlCandidates } from './serverUrl';
import * as shape from './shapes';
import { checked } from './shapes';

export type Item = BaseItemDto;

export const LIST_FIELDS = ['PrimaryImageAspectRatio', 'ChildCount', 'Trickplay'] as const;
export const LIST_OPTIONS = {
  fields: [...LIST_FIELDS] as string[],
  enableImageTypes: ['Primary', 'Thumb', 'Backdrop'],
  imageTypeLimit: 1,
  enableUserData: true,
};
export const SEARCH_ITEM_TYPES = ['Movie', 'Series', 'Episode', 'BoxSet', 'MusicAlbum', 'Audio', 'Playlist', 'Video', 'MusicVideo'];
export const FIND_SERVER_TIMEOUT_MS = 8000;
export const EXAMPLE_SERVER_URL = 'https://jellyfin.example.com';

export interface ItemPage {
  items: Item[];
  total: number;
  startIndex: number;
}

export type SortOrder = 'Ascending' | 'Descending';
export interface MusicOptions {
  sortBy: string;
  sortOrder: SortOrder;
  favorites: boolean;
}
export const DEFAULT_MUSIC_OPTIONS: MusicOptions = { sortBy: 'SortName', sortOrder: 'Ascending', favorites: false };

type Params = Record<string, unknown>;

const listDefaults = (...extra: string[]): Params => ({ ...LIST_OPTIONS, fields: [...LIST_FIELDS, ...extra] });

async function send<T>(api: Api, method: 'GET' | 'POST' | 'DELETE', path: string, options: { params?: Params; data?: unknown; signal?: AbortSignal } = {}): Promise<T> {
  const response = await api.axiosInstance.request<T>({
    method,
    url: api.basePath + path,
    params: options.params,
    data: options.data,
    signal: options.signal,
  });
  return response.data;
}
const get = <T>(api: Api, path: string, params?: Params, signal?: AbortSignal) => send<T>(api, 'GET', path, { params, signal });
const post = <T>(api: Api, path: string, data?: unknown, params?: Params) => send<T>(api, 'POST', path, { data, params });
const del = <T>(api: Api, path: string, params?: Params) => send<T>(api, 'DELETE', path, { params });

const seg = (s: string) => encodeURIComponent(s);

interface ItemList {
  Items?: Item[] | null;
  TotalRecordCount?: number | null;
  StartIndex?: number | null;
}
const listOf = (answer: unknown): ItemList => checked<ItemList>(shape.itemList, answer, 'a list of items');
const itemsOf = (answer: unknown): Item[] => listOf(answer).Items ?? [];

function toPage(answer: unknown): ItemPage {
  const list = listOf(answer);
  const items = list.Items ?? [];
  return { items, total: list.TotalRecordCount ?? items.length, startIndex: list.StartIndex ?? 0 };
}

/** The start index of the next page, or null when there is none. */
export function nextPageStart(page: ItemPage): number | null {
  const next = page.startIndex + page.items.length;
  return page.items.length > 0 && next < page.total ? next : null;
}

function sortKeys(sortBy: string): string[] {
  return sortBy === 'SortName' ? ['SortName'] : [sortBy, 'SortName'];
}

// -- Sign-in and account -----------------------------------------------------------------------

export interface FoundServer {
  url: string;
  info: PublicSystemInfo;
}

const NOT_JELLYFIN = 'This address does not look like a Jellyfin server.';

export async function findServer(input: string, signal?: AbortSignal): Promise<FoundServer> {
  const candidates = serverUrlCandidates(input);
  if (candidates.length === 0) throw new Error(`Enter a server address, for example ${EXAMPLE_SERVER_URL}`);
  const http = plainHttp(FIND_SERVER_TIMEOUT_MS);
  let failure: unknown = null;
  for (const url of candidates) {
    if (signal?.aborted) throw signal.reason ?? new CanceledError();
    try {
      const { data } = await http.get<unknown>(`${url}/System/Info/Public`, { signal });
      const info = shape.publicSystemInfo.safeParse(data).success ? (data as PublicSystemInfo) : null;
      if (info?.Id && info.Version) return { url, info };
      failure = new Error(NOT_JELLYFIN);
    } catch (error) {
      if (isCancel(error) || signal?.aborted) throw error;
      failure = error;
    }
  }
  throw failure ?? new Error('Cannot reach the server.');
}

const signedIn = (answer: unknown) => checked<AuthenticationResult>(shape.authentication, answer, 'a sign-in');

export const authenticateByName = async (api: Api, name: string, password: string) =>
  signedIn(await post(api, '/Users/AuthenticateByName', { Username: name, Pw: password }));

export async function isQuickConnectEnabled(api: Api): Promise<boolean> {
  try {
    return (await get<unknown>(api, '/QuickConnect/Enabled')) === true;
  } catch {
    return false;
  }
}

const quickConnect = (answer: unknown) => checked<QuickConnectResult>(shape.quickConnect, answer, 'a Quick Connect state');

export const initiateQuickConnect = async (api: Api) => quickConnect(await post(api, '/QuickConnect/Initiate'));
export const quickConnectState = async (api: Api, secret: string) => quickConnect(await get(api, '/QuickConnect/Connect', { secret }));
export const authenticateWithQuickConnect = async (api: Api, secret: string) =>
  signedIn(await post(api, '/Users/AuthenticateWithQuickConnect', { Secret: secret }));
export const logout = async (api: Api): Promise<void> => {
  await post(api, '/Sessions/Logout');
};
export const getCurrentUser = async (api: Api) => checked<UserDto>(shape.user, await get(api, '/Users/Me'), 'a user');

// -- Browsing ----------------------------------------------------------------------------------

export const getViews = async (api: Api, userId: string) => itemsOf(await get(api, '/UserViews', { userId }));

export const getResume = async (api: Api, userId: string, mediaType: string) =>
  itemsOf(await get(api, '/UserItems/Resume', { userId, mediaTypes: [mediaType], enableTotalRecordCount: false, limit: 20, ...listDefaults() }));

/** `resumable` also counts an episode already begun; the home row leaves those to the resume row. */
export const getNextUp = async (api: Api, userId: string, seriesId?: string | null, resumable = false) =>
  itemsOf(
    await get(api, '/Shows/NextUp', {
      userId,
      seriesId: seriesId ?? undefined,
      enableTotalRecordCount: false,
      enableResumable: resumable,
      limit: 20,
      ...listDefaults(),
    }),
  );

export const getLatest = async (api: Api, userId: string, parentId: string) =>
  checked<Item[]>(shape.items, await get(api, '/Items/Latest', { userId, parentId, limit: 20, ...listDefaults() }), 'the latest items');

export const getItem = async (api: Api, userId: string, itemId: string) => checked<Item>(shape.item, await get(api, `/Items/${seg(itemId)}`, { userId }), 'an item');

export interface LibraryQuery {
  parentId: string;
  includeItemTypes: string[];
  sortBy: string;
  sortOrder: SortOrder;
  played?: 'played' | 'unplayed' | null;
  favorites?: boolean;
  genres?: string[];
  years?: number[];
}

export async function getLibraryPage(api: Api, userId: string, query: LibraryQuery, startIndex: number, limit: number): Promise<ItemPage> {
  const filters: string[] = [];
  if (query.played === 'played') filters.push('IsPlayed');
  if (query.played === 'unplayed') filters.push('IsUnplayed');
  if (query.favorites) filters.push('IsFavorite');
  return toPage(
    await get(api, '/Items', {
      userId,
      parentId: query.parentId,
      includeItemTypes: query.includeItemTypes,
      recursive: true,
      sortBy: sortKeys(query.sortBy),
      sortOrder: [query.sortOrder],
      filters: filters.length ? filters : undefined,
      genres: query.genres?.length ? query.genres : undefined,
      years: query.years?.length ? query.years : undefined,
      startIndex,
      limit,
      enableTotalRecordCount: true,
      ...listDefaults(),
    }),
  );
}

export const getFilters = async (api: Api, userId: string, parentId: string, includeItemTypes: string[]) =>
  checked<{ Genres?: string[]; Years?: number[]; Tags?: string[]; OfficialRatings?: string[] }>(
    shape.filters,
    await get(api, '/Items/Filters', { userId, parentId, includeItemTypes }),
    'the filters of a library',
  );

export const getSeasons = async (api: Api, userId: string, seriesId: string) =>
  itemsOf(await get(api, `/Shows/${seg(seriesId)}/Seasons`, { userId, ...listDefaults() }));

export const getEpisodes = async (api: Api, userId: string, seriesId: string, seasonId?: string | null) =>
  itemsOf(await get(api, `/Shows/${seg(seriesId)}/Episodes`, { userId, seasonId: seasonId ?? undefined, ...listDefaults('Overview') }));

export type ChildKind = 'tracks' | 'playlist' | 'artistAlbums' | 'artistSongs' | 'personItems' | string;

export async function getChildren(api: Api, userId: string, parentId: string, kind: ChildKind): Promise<Item[]> {
  const base = { userId, ...listDefaults() };
  switch (kind) {
    case 'tracks':
      return itemsOf(await get(api, '/Items', { ...base, parentId, sortBy: ['ParentIndexNumber', 'IndexNumber', 'SortName'] }));
    case 'playlist':
      return itemsOf(await get(api, `/Playlists/${seg(parentId)}/Items`, base));
    case 'artistAlbums':
      return itemsOf(
        await get(api, '/Items', {
          ...base,
          albumArtistIds: [parentId],
          includeItemTypes: ['MusicAlbum'],
          recursive: true,
          sortBy: ['ProductionYear', 'SortName'],
          sortOrder: ['Descending', 'Ascending'],
        }),
      );
    case 'artistSongs':
      return itemsOf(
        await get(api, '/Items', {
          ...base,
          artistIds: [parentId],
          includeItemTypes: ['Audio'],
          recursive: true,
          sortBy: ['PlayCount', 'SortName'],
          sortOrder: ['Descending', 'Ascending'],
          limit: 20,
        }),
      );
    case 'personItems':
      return itemsOf(
        await get(api, '/Items', {
          ...base,
          personIds: [parentId],
          includeItemTypes: ['Movie', 'Series'],
          recursive: true,
          sortBy: ['PremiereDate', 'SortName'],
          sortOrder: ['Descending', 'Ascending'],
        }),
      );
    default:
      return itemsOf(await get(api, '/Items', { ...base, parentId, sortBy: ['PremiereDate', 'SortName'] }));
  }
}

export const getSimilar = async (api: Api, userId: string, itemId: string) =>
  itemsOf(await get(api, `/Items/${seg(itemId)}/Similar`, { userId, fields: [...LIST_FIELDS], limit: 16 }));

export type MusicTab = 'artists' | 'authors' | 'genres' | 'playlists' | 'songs' | 'audiobooks' | 'albums' | string;

export async function getMusicPage(
  api: Api,
  userId: string,
  parentId: string,
  tab: MusicTab,
  startIndex: number,
  limit: number,
  options: MusicOptions = DEFAULT_MUSIC_OPTIONS,
): Promise<ItemPage> {
  const common = {
    userId,
    startIndex,
    limit,
    enableTotalRecordCount: true,
    ...listDefaults(),
    sortBy: sortKeys(options.sortBy),
    sortOrder: options.sortBy === 'SortName' ? [options.sortOrder] : [options.sortOrder, 'Ascending'],
  };
  const favorite = options.favorites ? true : undefined;
  const filters = options.favorites ? ['IsFavorite'] : undefined;
  switch (tab) {
    case 'artists':
    case 'authors':
      return toPage(await get(api, '/Artists/AlbumArtists', { ...common, parentId, fields: [...LIST_FIELDS, 'ItemCounts'], isFavorite: favorite }));
    case 'genres':
      return toPage(await get(api, '/Genres', { ...common, parentId, isFavorite: favorite }));
    case 'playlists':
      return toPage(await get(api, '/Items', { ...common, includeItemTypes: ['Playlist'], recursive: true, mediaTypes: ['Audio'], filters }));
    case 'songs':
      return toPage(await get(api, '/Items', { ...common, parentId, includeItemTypes: ['Audio'], recursive: true, filters }));
    case 'audiobooks':
      return toPage(await get(api, '/Items', { ...common, parentId, includeItemTypes: ['AudioBook', 'MusicAlbum'], recursive: true, filters }));
    default:
      return toPage(await get(api, '/Items', { ...common, parentId, includeItemTypes: ['MusicAlbum'], recursive: true, filters }));
  }
}

export const getPlayedSongs = async (api: Api, userId: string, parentId: string, order: 'recent' | string) =>
  itemsOf(
    await get(api, '/Items', {
      userId,
      parentId,
      includeItemTypes: ['Audio', 'AudioBook'],
      recursive: true,
      filters: ['IsPlayed'],
      sortBy: order === 'recent' ? ['DatePlayed', 'SortName'] : ['PlayCount', 'DatePlayed'],
      sortOrder: ['Descending', 'Descending'],
      enableTotalRecordCount: false,
      limit: 20,
      ...listDefaults(),
    }),
  );

export const getGenreItems = async (api: Api, userId: string, parentId: string | null | undefined, genreId: string) =>
  itemsOf(
    await get(api, '/Items', {
      userId,
      parentId: parentId ?? undefined,
      genreIds: [genreId],
      includeItemTypes: ['MusicAlbum'],
      recursive: true,
      sortBy: ['SortName'],
      ...listDefaults(),
    }),
  );

export async function search(api: Api, userId: string, term: string, signal?: AbortSignal): Promise<Item[]> {
  const [items, artists, people] = await Promise.all([
    get(api, '/Items', { userId, searchTerm: term, recursive: true, includeItemTypes: SEARCH_ITEM_TYPES, limit: 60, ...listDefaults() }, signal),
    get(api, '/Artists', { userId, searchTerm: term, limit: 12, ...listDefaults() }, signal),
    get(api, '/Persons', { userId, searchTerm: term, limit: 12, enableImageTypes: ['Primary'] }, signal),
  ]);
  return [...itemsOf(artists), ...itemsOf(items), ...itemsOf(people)];
}

export async function setFavorite(api: Api, userId: string, itemId: string, on: boolean): Promise<void> {
  const path = `/UserFavoriteItems/${seg(itemId)}`;
  if (on) await post(api, path, undefined, { userId });
  else await del(api, path, { userId });
}

export async function setPlayed(api: Api, userId: string, itemId: string, played: boolean): Promise<void> {
  const path = `/UserPlayedItems/${seg(itemId)}`;
  if (played) await post(api, path, undefined, { userId });
  else await del(api, path, { userId });
}

export async function getText(api: Api, url: string): Promise<string> {
  const response = await api.axiosInstance.get<string>(url, { responseType: 'text', transformResponse: (data) => data });
  return response.data;
}

// -- Playlists ---------------------------------------------------------------------------------

export const getPlaylists = async (api: Api, userId: string, mediaType?: string | null) =>
  itemsOf(
    await get(api, '/Items', {
      userId,
      includeItemTypes: ['Playlist'],
      recursive: true,
      sortBy: ['DateCreated', 'SortName'],
      sortOrder: ['Descending', 'Ascending'],
      mediaTypes: mediaType ? [mediaType] : undefined,
      limit: 200,
      ...listDefaults(),
    }),
  );

export async function createPlaylist(api: Api, userId: string, name: string, itemIds: string[], mediaType: string): Promise<string> {
  const answer = await post<unknown>(api, '/Playlists', { Name: name, Ids: itemIds, UserId: userId, MediaType: mediaType, IsPublic: false });
  const id = shape.created.safeParse(answer).success ? (answer as { Id?: string | null }).Id : null;
  if (!id) throw new Error('The server did not make the playlist.');
  return id;
}

export async function addToPlaylist(api: Api, userId: string, playlistId: string, itemIds: string[]): Promise<void> {
  await post(api, `/Playlists/${seg(playlistId)}/Items`, undefined, { ids: itemIds, userId });
}
export async function removeFromPlaylist(api: Api, playlistId: string, entryIds: string[]): Promise<void> {
  await del(api, `/Playlists/${seg(playlistId)}/Items`, { entryIds });
}
export async function movePlaylistItem(api: Api, playlistId: string, itemId: string, newIndex: number): Promise<void> {
  await post(api, `/Playlists/${seg(playlistId)}/Items/${seg(itemId)}/Move/${newIndex}`);
}
export async function renamePlaylist(api: Api, playlistId: string, name: string): Promise<void> {
  await post(api, `/Playlists/${seg(playlistId)}`, { Name: name });
}
export async function deletePlaylist(api: Api, playlistId: string): Promise<void> {
  await del(api, `/Items/${seg(playlistId)}`);
}

// -- Playback, music and downloads -------------------------------------------------------------

const PLAY_FIELDS = ['MediaSources', 'Chapters', 'Genres'];

export async function getAudioTracks(api: Api, userId: string, item: Item, parentId?: string | null): Promise<Item[]> {
  const base = { userId, ...listDefaults(...PLAY_FIELDS) };
  const id = item.Id ?? '';
  switch (item.Type) {
    case 'Audio':
    case 'AudioBook':
      return [item];
    case 'Playlist':
      return itemsOf(await get(api, `/Playlists/${seg(id)}/Items`, base)).filter((i) => i.MediaType === 'Audio');
    case 'MusicArtist':
      return itemsOf(
        await get(api, '/Items', {
          ...base,
          artistIds: [id],
          includeItemTypes: ['Audio'],
          recursive: true,
          sortBy: ['ProductionYear', 'Album', 'ParentIndexNumber', 'IndexNumber', 'SortName'],
          sortOrder: ['Descending', 'Ascending', 'Ascending', 'Ascending', 'Ascending'],
          limit: 500,
        }),
      );
    case 'MusicGenre':
    case 'Genre':
      return itemsOf(
        await get(api, '/Items', {
          ...base,
          parentId: parentId ?? undefined,
          genreIds: [id],
          includeItemTypes: ['Audio'],
          recursive: true,
          sortBy: ['Album', 'ParentIndexNumber', 'IndexNumber', 'SortName'],
          limit: 500,
        }),
      );
    default:
      return itemsOf(
        await get(api, '/Items', { ...base, parentId: id, recursive: true, mediaTypes: ['Audio'], sortBy: ['ParentIndexNumber', 'IndexNumber', 'SortName'] }),
      );
  }
}

function instantMixPath(item: Item): { path: string; params?: Params } {
  const id = seg(item.Id ?? '');
  switch (item.Type) {
    case 'MusicArtist':
      return { path: `/Artists/${id}/InstantMix` };
    case 'MusicGenre':
    case 'Genre':
      return { path: '/MusicGenres/InstantMix', params: { id: item.Id } };
    case 'MusicAlbum':
      return { path: `/Albums/${id}/InstantMix` };
    case 'Playlist':
      return { path: `/Playlists/${id}/InstantMix` };
    case 'Audio':
      return { path: `/Songs/${id}/InstantMix` };
    default:
      return { path: `/Items/${id}/InstantMix` };
  }
}

export async function getInstantMix(api: Api, userId: string, item: Item): Promise<Item[]> {
  const { path, params } = instantMixPath(item);
  const answer = await get(api, path, { ...params, userId, limit: 100, ...listDefaults('MediaSources') });
  return itemsOf(answer).filter((i) => i.MediaType === 'Audio' || i.Type === 'Audio');
}

export async function getLyrics(api: Api, itemId: string): Promise<LyricDto | null> {
  try {
    return checked<LyricDto>(shape.lyrics, await get(api, `/Audio/${seg(itemId)}/Lyrics`), 'lyrics');
  } catch (error) {
    if (isAxiosError(error) && error.response?.status === 404) return null;
    throw error;
  }
}

export function playbackErrorText(code: string): string {
  switch (code) {
    case 'NotAllowed':
      return 'Your account is not allowed to play this item.';
    case 'NoCompatibleStream':
      return 'The server has no stream this device can play.';
    case 'RateLimitExceeded':
      return 'The server is busy. Try again in a moment.';
    default:
      return `The server cannot play this item (${code}).`;
  }
}

export async function getPlaybackInfo(api: Api, itemId: string, request: PlaybackInfoDto): Promise<PlaybackInfoResponse> {
  const answer = checked<PlaybackInfoResponse>(
    shape.playbackInfo,
    await post(api, `/Items/${seg(itemId)}/PlaybackInfo`, request, { userId: request.UserId ?? undefined }),
    'playback information',
  );
  if (answer.ErrorCode) throw new Error(playbackErrorText(answer.ErrorCode));
  return answer;
}

export async function reportPlaybackStart(api: Api, info: PlaybackStartInfo): Promise<void> {
  await post(api, '/Sessions/Playing', info);
}
export async function reportPlaybackProgress(api: Api, info: PlaybackProgressInfo): Promise<void> {
  await post(api, '/Sessions/Playing/Progress', info);
}
export async function reportPlaybackStopped(api: Api, info: PlaybackStopInfo): Promise<void> {
  await post(api, '/Sessions/Playing/Stopped', info);
}

export async function getMediaSegments(api: Api, itemId: string): Promise<MediaSegmentDto[]> {
  try {
    const answer = await get(api, `/MediaSegments/${seg(itemId)}`, { includeSegmentTypes: ['Intro', 'Outro', 'Recap', 'Preview', 'Commercial'] });
    return checked<{ Items?: MediaSegmentDto[] | null }>(shape.segments, answer, 'media segments').Items ?? [];
  } catch {
    return [];
  }
}

export async function getNextEpisode(api: Api, userId: string, episode: Item): Promise<Item | null> {
  if (!episode.SeriesId || !episode.Id) return null;
  const items = itemsOf(await get(api, `/Shows/${seg(episode.SeriesId)}/Episodes`, { userId, startItemId: episode.Id, limit: 2, ...listDefaults() }));
  return items.find((i) => i.Id !== episode.Id) ?? null;
}

export async function resolvePlayable(api: Api, userId: string, item: Item): Promise<Item | null> {
  const id = item.Id ?? '';
  switch (item.Type) {
    case 'Series': {
      // An episode begun and left is the one to go on with.
      const next = await getNextUp(api, userId, id, true);
      if (next[0]) return next[0];
      const first = itemsOf(await get(api, `/Shows/${seg(id)}/Episodes`, { userId, limit: 1, ...listDefaults() }));
      return first[0] ?? null;
    }
    case 'Season': {
      const seriesId = item.SeriesId ?? item.ParentId;
      if (!seriesId) return null;
      const episodes = await getEpisodes(api, userId, seriesId, id);
      return episodes.find((e) => !e.UserData?.Played) ?? episodes[0] ?? null;
    }
    case 'BoxSet': {
      const children = itemsOf(await get(api, '/Items', { userId, parentId: id, sortBy: ['PremiereDate', 'SortName'], limit: 1, ...listDefaults() }));
      return children[0] ?? null;
    }
    default:
      return item;
  }
}

// ProviderIds and Path let a reinstalled server's items be recognised again.
const DOWNLOAD_FIELDS = ['MediaSources', 'Chapters', 'Overview', 'ProviderIds', 'Path'];

/** Every item of these types, with what recognises it across a reinstall, in one request. */
export async function getItemIdentities(api: Api, userId: string, types: readonly string[]): Promise<Item[]> {
  return itemsOf(
    await get(api, '/Items', {
      userId,
      recursive: true,
      includeItemTypes: [...types],
      fields: ['ProviderIds', 'Path'],
      enableImages: false,
      enableUserData: false,
    }),
  );
}

export async function getDownloadChildren(api: Api, userId: string, item: Item): Promise<Item[]> {
  const base = { userId, ...listDefaults(...DOWNLOAD_FIELDS) };
  const id = item.Id ?? '';
  switch (item.Type) {
    case 'Playlist':
      return itemsOf(await get(api, `/Playlists/${seg(id)}/Items`, base));
    case 'Season':
      return itemsOf(await get(api, `/Shows/${seg(item.SeriesId ?? item.ParentId ?? '')}/Episodes`, { ...base, seasonId: id }));
    case 'Series':
      return itemsOf(await get(api, `/Shows/${seg(id)}/Episodes`, base));
    case 'BoxSet':
    case 'Folder':
      return itemsOf(await get(api, '/Items', { ...base, parentId: id, recursive: true, mediaTypes: ['Video', 'Audio'] }));
    default:
      return getAudioTracks(api, userId, item);
  }
}

export async function updatePlayState(
  api: Api,
  userId: string,
  itemId: string,
  state: { played: boolean; positionTicks: number; at: number | Date },
): Promise<void> {
  await post(
    api,
    `/UserItems/${seg(itemId)}/UserData`,
    {
      PlaybackPositionTicks: state.played ? 0 : state.positionTicks,
      Played: state.played,
      LastPlayedDate: new Date(state.at).toISOString(),
    },
    { userId },
  );
}

/** The folders above an item, nearest first. */
export const getAncestors = async (api: Api, userId: string, itemId: string) =>
  checked<Item[]>(shape.items, await get(api, `/Items/${seg(itemId)}/Ancestors`, { userId }), 'a list of items');

/** The items of these ids that the user may see, in no particular order; all image types unless named. */
export async function getItemsByIds(
  api: Api,
  userId: string,
  ids: readonly string[],
  fields: readonly string[],
  imageTypes?: readonly string[],
): Promise<Item[]> {
  if (ids.length === 0) return [];
  const images = imageTypes === undefined ? {} : { enableImageTypes: [...imageTypes] };
  return itemsOf(await get(api, '/Items', { userId, ids: [...ids], fields: [...fields], enableUserData: true, ...images }));
}
