// The installed extensions with their grants and settings, kept in page storage under
// "extensions.v1" on every change. A secret text setting keeps its value in the secure store and
// only a marker here. What is read back is checked again: a stored manifest that no longer
// passes, or a record of the wrong shape, is dropped.
import { create } from 'zustand';

import { secureStore } from '@/accounts/pageStores';
import { getSession } from '@/accounts/store';
import { keys, readJson, writeJson } from '@/storage';

import type { Account, OptionEntry } from './http';
import { parseManifest, type Grants, type Manifest, type Setting } from './manifest';

export interface InstalledExtension {
  /** Where the manifest was read. */
  manifestUrl: string;
  manifest: Manifest;
  enabled: boolean;
  grants: Grants;
  /** Milliseconds since 1970. */
  installedAt: number;
}

export type SettingValue = string | boolean;
type ById<T> = Record<string, Record<string, T>>;

export interface ExtensionsState {
  list: InstalledExtension[];
  values: ById<SettingValue>;
  auto: ById<SettingValue>;
  options: ById<OptionEntry[]>;
}

export const SECRET_MARKER = '•';

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

function readRecord(raw: unknown): InstalledExtension | null {
  if (!isObject(raw) || typeof raw.manifestUrl !== 'string' || typeof raw.enabled !== 'boolean' || typeof raw.installedAt !== 'number') return null;
  const parsed = parseManifest(raw.manifest);
  if (!parsed.ok) return null;
  const grants = isObject(raw.grants) ? raw.grants : {};
  return {
    manifestUrl: raw.manifestUrl,
    manifest: parsed.manifest,
    enabled: raw.enabled,
    grants: { itemPath: grants.itemPath === true, jellyfinToken: grants.jellyfinToken === true },
    installedAt: raw.installedAt,
  };
}

function readMap<T>(raw: unknown, entry: (value: unknown) => value is T): ById<T> {
  const out: ById<T> = {};
  if (!isObject(raw)) return out;
  for (const [id, inner] of Object.entries(raw)) {
    if (!isObject(inner)) continue;
    const kept: Record<string, T> = {};
    for (const [k, v] of Object.entries(inner)) if (entry(v)) kept[k] = v;
    out[id] = kept;
  }
  return out;
}

const isSettingValue = (v: unknown): v is SettingValue => typeof v === 'string' || typeof v === 'boolean';
const isOptionList = (v: unknown): v is OptionEntry[] =>
  Array.isArray(v) && v.every((o) => isObject(o) && typeof o.value === 'string' && typeof o.label === 'string');

export function readStoredExtensions(): ExtensionsState {
  const raw = readJson<unknown>(keys.extensions, null);
  const stored = isObject(raw) ? raw : {};
  const list: InstalledExtension[] = [];
  for (const entry of Array.isArray(stored.list) ? stored.list : []) {
    const record = readRecord(entry);
    if (record !== null && !list.some((r) => r.manifest.id === record.manifest.id)) list.push(record);
  }
  return {
    list,
    values: readMap(stored.values, isSettingValue),
    auto: readMap(stored.auto, isSettingValue),
    options: readMap(stored.options, isOptionList),
  };
}

export const useExtensions = create<ExtensionsState>(() => readStoredExtensions());

/** Every change goes through here, so that page storage always holds the store's state. */
function update(change: (state: ExtensionsState) => Partial<ExtensionsState>): void {
  useExtensions.setState(change);
  const state = useExtensions.getState();
  writeJson(keys.extensions, { list: state.list, values: state.values, auto: state.auto, options: state.options });
}

export const extensionsState = () => useExtensions.getState();

export function getExtension(id: string): InstalledExtension | undefined {
  return useExtensions.getState().list.find((r) => r.manifest.id === id);
}

export function useExtension(id: string): InstalledExtension | undefined {
  return useExtensions((s) => s.list.find((r) => r.manifest.id === id));
}

/** Replaces the record of the same id, which moves to the end of the list. */
export function upsertExtension(record: InstalledExtension): void {
  update((s) => ({ list: [...s.list.filter((r) => r.manifest.id !== record.manifest.id), record] }));
}

function changeRecord(id: string, change: (record: InstalledExtension) => InstalledExtension): void {
  update((s) => ({ list: s.list.map((r) => (r.manifest.id === id ? change(r) : r)) }));
}

export function setEnabled(id: string, enabled: boolean): void {
  changeRecord(id, (r) => ({ ...r, enabled }));
}

export function setGrant(id: string, grant: keyof Grants, on: boolean): void {
  changeRecord(id, (r) => ({ ...r, grants: { ...r.grants, [grant]: on } }));
}

function withEntry<T>(map: ById<T>, id: string, key: string, value: T | undefined): ById<T> {
  const inner = { ...(map[id] ?? {}) };
  if (value === undefined) delete inner[key];
  else inner[key] = value;
  return { ...map, [id]: inner };
}

const isSecret = (setting: Setting | undefined) => setting?.type === 'text' && setting.secret === true;
const settingOf = (id: string, key: string) => getExtension(id)?.manifest.contributes.settings?.find((s) => s.key === key);

export function setValue(id: string, key: string, value: SettingValue | undefined): void {
  if (isSecret(settingOf(id, key))) {
    const secretKey = keys.extensionSecret(id, key);
    if (value === undefined || value === '') {
      secureStore.remove(secretKey);
      update((s) => ({ values: withEntry(s.values, id, key, undefined) }));
    } else {
      secureStore.set(secretKey, String(value));
      update((s) => ({ values: withEntry(s.values, id, key, SECRET_MARKER) }));
    }
    return;
  }
  update((s) => ({ values: withEntry(s.values, id, key, value) }));
}

export function setAuto(id: string, key: string, value: SettingValue | undefined): void {
  update((s) => ({ auto: withEntry(s.auto, id, key, value) }));
}

export function setOptions(id: string, key: string, options: OptionEntry[]): void {
  update((s) => ({ options: withEntry(s.options, id, key, options) }));
}

export function removeExtension(id: string): void {
  for (const setting of getExtension(id)?.manifest.contributes.settings ?? []) {
    if (isSecret(setting)) secureStore.remove(keys.extensionSecret(id, setting.key));
  }
  update((s) => {
    const drop = <T,>(map: ById<T>) => Object.fromEntries(Object.entries(map).filter(([k]) => k !== id));
    return { list: s.list.filter((r) => r.manifest.id !== id), values: drop(s.values), auto: drop(s.auto), options: drop(s.options) };
  });
}

/** The signed-in account as extensions see it, or null when signed out. */
export function currentAccount(): Account | null {
  const session = getSession();
  if (session === null) return null;
  return { serverUrl: session.serverUrl, serverId: session.serverId, userId: session.userId, userName: session.userName, token: session.token };
}

// Whether the signed-in user administers the server, as the server last said. It counts only for
// the account it was read for.
let adminFact: { serverId: string; userId: string; isAdmin: boolean } | null = null;

export function setAdminFact(fact: { serverId: string; userId: string; isAdmin: boolean } | null): void {
  adminFact = fact;
}

export function isAdmin(account: Pick<Account, 'serverId' | 'userId'> | null): boolean {
  return account !== null && adminFact !== null && adminFact.serverId === account.serverId && adminFact.userId === account.userId && adminFact.isAdmin;
}

function sourceValue(source: string | undefined, account: Account | null): SettingValue | undefined {
  if (source === undefined || account === null) return undefined;
  switch (source) {
    case 'jellyfin.serverUrl':
      return account.serverUrl;
    case 'jellyfin.serverId':
      return account.serverId;
    case 'jellyfin.userId':
      return account.userId;
    case 'jellyfin.userName':
      return account.userName;
    case 'jellyfin.isAdmin':
      return isAdmin(account);
    default:
      return undefined;
  }
}

/** The values templates see as `settings`, each from the first place that has one. */
export function effectiveValues(manifest: Manifest, state: Pick<ExtensionsState, 'values' | 'auto' | 'options'>, account: Account | null): Record<string, SettingValue> {
  const id = manifest.id;
  const out: Record<string, SettingValue> = {};
  for (const setting of manifest.contributes.settings ?? []) {
    const user = state.values[id]?.[setting.key];
    if (setting.type === 'text' && setting.secret === true) {
      const secret = user === SECRET_MARKER ? secureStore.get(keys.extensionSecret(id, setting.key)) : null;
      out[setting.key] = secret ?? setting.default ?? '';
      continue;
    }
    const fits = (v: SettingValue | undefined): v is SettingValue => (setting.type === 'toggle' ? typeof v === 'boolean' : typeof v === 'string');
    const source = setting.type === 'choice' ? undefined : sourceValue(setting.source, account);
    const fromSource = setting.type === 'text' && typeof source === 'boolean' ? String(source) : source;
    const candidates: (SettingValue | undefined)[] = [
      user,
      state.auto[id]?.[setting.key],
      fromSource,
      setting.default,
      setting.type === 'choice' ? setting.options?.[0]?.value : undefined,
      setting.type === 'choice' ? state.options[id]?.[setting.key]?.[0]?.value : undefined,
    ];
    out[setting.key] = candidates.find(fits) ?? (setting.type === 'toggle' ? false : '');
  }
  return out;
}
