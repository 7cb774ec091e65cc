// The manifest an extension's server publishes, and what the client makes of it. A manifest is
// outside input: it is checked field by field, anything not named here is dropped, and the
// permissions it asks for are described to the user in words before anything is stored.
import { z } from 'zod/mini';
// The English messages alone: the build leaves zod's table of every language out.
import english from 'zod/v4/locales/en.cjs';

export const SCHEMA_VERSION = 1;
export const MANIFEST_FILE = 'quillmar-extension.json';

export const PERMISSIONS = ['network', 'itemPath', 'jellyfinToken'] as const;
export type Permission = (typeof PERMISSIONS)[number];

export const TEXT_SOURCES = ['jellyfin.serverUrl', 'jellyfin.serverId', 'jellyfin.userId', 'jellyfin.userName'] as const;
export const SETTING_SOURCES = [...TEXT_SOURCES, 'jellyfin.isAdmin'] as const;
export type SettingSource = (typeof SETTING_SOURCES)[number];

export const IDENTIFIER_MESSAGE = 'Use lower-case letters, digits, ".", "_" and "-"';
export const KEY_MESSAGE = 'Use letters, digits and "_", starting with a letter';
export const BASE_URL_MESSAGE = 'The base URL must use http or https';

const upTo = (n: number) => z.string().check(z.maxLength(n));
const between = (min: number, max: number) => z.string().check(z.minLength(min), z.maxLength(max));
const listOf = <T extends z.ZodMiniType>(item: T, max: number) => z.array(item).check(z.maxLength(max));

const identifier = z.string().check(z.regex(/^[a-z0-9][a-z0-9._-]{0,63}$/, IDENTIFIER_MESSAGE));
const key = z.string().check(z.regex(/^[A-Za-z][A-Za-z0-9_]{0,39}$/, KEY_MESSAGE));
const label = between(1, 80);
const text = upTo(500);
const path = between(1, 500);
const icon = upTo(60);

const httpUrl = z.string().check(
  z.refine((value) => {
    if (!/^https?:\/\//i.test(value)) return false;
    try {
      new URL(value);
      return true;
    } catch {
      return false;
    }
  }, BASE_URL_MESSAGE),
);

const option = z.object({ value: upTo(200), label });
const options = listOf(option, 100);

// Every setting has these; every input has the second set.
const settingBase = { key, label, description: z.optional(text) };
const inputBase = { key, title: label, message: z.optional(text) };

const textSetting = z.object({
  type: z.literal('text'),
  ...settingBase,
  secret: z.optional(z.boolean()),
  placeholder: z.optional(text),
  default: z.optional(upTo(500)),
  source: z.optional(z.enum(SETTING_SOURCES)),
});
const toggleSetting = z.object({
  type: z.literal('toggle'),
  ...settingBase,
  default: z.optional(z.boolean()),
  source: z.optional(z.literal('jellyfin.isAdmin')),
});
const choiceSetting = z.object({
  type: z.literal('choice'),
  ...settingBase,
  options: z.optional(options),
  optionsSource: z.optional(path),
  matchLibrary: z.optional(z.boolean()),
  default: z.optional(upTo(200)),
});
const setting = z.discriminatedUnion('type', [textSetting, toggleSetting, choiceSetting]);

const request = z.object({
  method: z._default(z.enum(['GET', 'POST', 'PUT', 'PATCH', 'DELETE']), 'POST'),
  path,
  query: z.optional(z.record(z.string(), upTo(500))),
  body: z.optional(z.record(z.string(), z.unknown())),
});

const textInput = z.object({
  type: z.literal('text'),
  ...inputBase,
  placeholder: z.optional(text),
  default: z.optional(upTo(500)),
});
const choiceInput = z.object({
  type: z.literal('choice'),
  ...inputBase,
  options: z.optional(options),
  source: z.optional(path),
  default: z.optional(upTo(200)),
});
const input = z.discriminatedUnion('type', [textInput, choiceInput]);
const inputs = listOf(input, 5);

const when = z.object({
  types: z.optional(listOf(upTo(40), 30)),
  mediaTypes: z.optional(listOf(upTo(40), 10)),
  libraries: z.optional(listOf(upTo(120), 30)),
  pathPrefixes: z.optional(listOf(upTo(300), 30)),
});

const itemAction = z.object({
  id: identifier,
  title: label,
  icon: z.optional(icon),
  destructive: z.optional(z.boolean()),
  when: z.optional(when),
  confirm: z.optional(z.object({ title: label, message: z.optional(text), action: z._default(between(1, 40), 'Continue') })),
  inputs: z.optional(inputs),
  request,
});

const homeSection = z.object({
  id: identifier,
  title: label,
  feed: path,
  refreshSeconds: z.optional(z.number().check(z.int(), z.minimum(5), z.maximum(3600))),
  shape: z._default(z.enum(['poster', 'thumb', 'square']), 'thumb'),
});

const shareTarget = z.object({
  id: identifier,
  title: label,
  hosts: z.optional(listOf(upTo(120), 50)),
  inputs: z.optional(inputs),
  request,
});

const panel = z.object({ id: identifier, title: label, icon: z.optional(icon), url: path });

const contributes = z.object({
  settings: z.optional(listOf(setting, 20)),
  itemActions: z.optional(listOf(itemAction, 20)),
  homeSections: z.optional(listOf(homeSection, 5)),
  shareTargets: z.optional(listOf(shareTarget, 10)),
  panels: z.optional(listOf(panel, 5)),
});

const manifestSchema = z.object({
  schemaVersion: z.literal(SCHEMA_VERSION),
  id: identifier,
  name: label,
  version: between(1, 40),
  description: z.optional(text),
  baseUrl: httpUrl,
  icon: z.optional(icon),
  permissions: z._default(listOf(z.enum(PERMISSIONS), 3), ['network']),
  headers: z.optional(z.record(z.string(), upTo(500))),
  contributes: z._default(contributes, {}),
});

export type Manifest = z.output<typeof manifestSchema>;
export type Setting = z.output<typeof setting>;
export type ExtensionRequestDecl = z.output<typeof request>;
export type Input = z.output<typeof input>;
export type ItemActionDecl = z.output<typeof itemAction>;
export type When = z.output<typeof when>;
export type HomeSectionDecl = z.output<typeof homeSection>;
export type ShareTargetDecl = z.output<typeof shareTarget>;
export type PanelDecl = z.output<typeof panel>;
export type Option = z.output<typeof option>;

export type ParsedManifest = { ok: true; manifest: Manifest } | { ok: false; error: string };

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

// The standard messages, in English, for this check alone: the client's other shapes only ever
// ask whether an answer fits.
const messages = { error: english().localeError };

const LISTS = ['settings', 'itemActions', 'homeSections', 'shareTargets', 'panels'] as const;

function repeatedId(manifest: Manifest): string | null {
  for (const list of LISTS) {
    const seen = new Set<string>();
    for (const entry of manifest.contributes[list] ?? []) {
      const id = 'key' in entry ? entry.key : entry.id;
      if (seen.has(id)) return `contributes.${list}: the id "${id}" is used twice`;
      seen.add(id);
    }
  }
  return null;
}

export function parseManifest(value: unknown): ParsedManifest {
  if (isObject(value) && 'schemaVersion' in value && value.schemaVersion !== SCHEMA_VERSION) {
    return { ok: false, error: `This app reads manifest schema version ${SCHEMA_VERSION}. The manifest has version ${String(value.schemaVersion)}.` };
  }
  const parsed = manifestSchema.safeParse(value, messages);
  if (!parsed.success) {
    const problem = parsed.error.issues[0];
    const where = problem && problem.path.length > 0 ? problem.path.map(String).join('.') : 'manifest';
    return { ok: false, error: `${where}: ${problem?.message || 'not valid'}` };
  }
  const manifest = parsed.data;
  const repeated = repeatedId(manifest);
  if (repeated !== null) return { ok: false, error: repeated };
  const asked = manifest.permissions.filter((p, i, all) => all.indexOf(p) === i && p !== 'network');
  return { ok: true, manifest: { ...manifest, permissions: ['network', ...asked] } };
}

/** The host of a URL, for showing; a text that is no URL stays as it is. */
export function safeHost(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

export interface PermissionText {
  title: string;
  detail: string;
  sensitive: boolean;
}

export function describePermission(permission: Permission, manifest: Pick<Manifest, 'name' | 'baseUrl'>): PermissionText {
  const host = safeHost(manifest.baseUrl);
  const name = manifest.name;
  switch (permission) {
    case 'network':
      return {
        title: `Connect to ${host}`,
        detail: `${name} receives the requests of its own buttons and rows. The app sends nothing to other addresses.`,
        sensitive: false,
      };
    case 'itemPath':
      return { title: 'Read file paths', detail: `${name} receives the file path on the server of the items you use it on.`, sensitive: false };
    case 'jellyfinToken':
      return {
        title: `${name} can act as you on your Jellyfin server`,
        detail: `The app sends your sign-in token and the server address with each request to ${host}. With the token, ${name} can do all that you can do on the server. Allow this only for an extension that you trust.`,
        sensitive: true,
      };
  }
}

/** The addresses to try for what the user typed, in order. */
export function manifestCandidates(address: string): string[] {
  const trimmed = address.trim();
  if (trimmed === '') return [];
  let url: URL;
  try {
    url = new URL(/^https?:\/\//i.test(trimmed) ? trimmed : `http://${trimmed}`);
  } catch {
    return [];
  }
  if (/\.json$/i.test(url.pathname)) return [url.href];
  // Without query, fragment or any user name and password the address may carry.
  const base = url.origin + url.pathname.replace(/\/+$/, '');
  return [`${base}/${MANIFEST_FILE}`, `${base}/.well-known/${MANIFEST_FILE}`];
}

/** An example address, for the empty-address message and the address field. */
export const EXAMPLE_ADDRESS = 'http://192.0.2.10:3000';

/** Whether the manifest asks for a permission and the user granted it. */
export const granted = (manifest: Pick<Manifest, 'permissions'>, grants: Grants, permission: 'itemPath' | 'jellyfinToken') =>
  grants[permission] === true && manifest.permissions.includes(permission);

export interface Grants {
  itemPath: boolean;
  jellyfinToken: boolean;
}
