// Finding an extension by its address, the install request the install screen shows, installing
// and updating, and the settings the client fills in by itself.
import { router } from 'expo-router';
import { create } from 'zustand';

import { apiForSession } from '@/accounts/useApi';
import { getSession } from '@/accounts/store';
import { getCurrentUser, getViews } from '@/api/calls';
import { toast } from '@/ui/toast';

import { ExtensionError, FEED_TIMEOUT_MS, fetchJson, TOO_LARGE } from './http';
import { EXAMPLE_ADDRESS, manifestCandidates, parseManifest, type Grants, type Manifest } from './manifest';
import { fetchOptions, isClientOrigin, templateContext } from './requests';
import { getExtension, setAdminFact, setAuto, setOptions, upsertExtension, useExtensions, type InstalledExtension } from './store';

export interface Candidate {
  manifestUrl: string;
  manifest: Manifest;
  /** The record already installed under the manifest's id. */
  installed?: InstalledExtension;
}

const hostOf = (url: string) => {
  try {
    return new URL(url).hostname.toLowerCase();
  } catch {
    return '';
  }
};

/**
 * Where the manifest may send the client's requests. It must name the host it was read from:
 * an address the user typed cannot hand their token, paths and settings to some other host.
 */
function addressProblem(manifest: Manifest, readFrom: string): string | null {
  if (isClientOrigin(manifest.baseUrl)) return "baseUrl: The extension cannot use the app's own address";
  const host = hostOf(readFrom);
  if (hostOf(manifest.baseUrl) !== host) return `baseUrl: The base URL must be on ${host}, where the manifest is`;
  return null;
}

export async function loadManifest(address: string): Promise<Candidate> {
  const candidates = manifestCandidates(address);
  if (candidates.length === 0) throw new ExtensionError(`Enter an address, for example ${EXAMPLE_ADDRESS}.`);
  let last: unknown = null;
  for (const candidate of candidates) {
    let json: unknown;
    try {
      const answer = await fetchJson(candidate, FEED_TIMEOUT_MS);
      // A redirect may move to another scheme or port of the same host, never to another host.
      if (answer.url !== '' && hostOf(answer.url) !== hostOf(candidate)) throw new ExtensionError(`The address sent the app on to ${hostOf(answer.url)}.`);
      json = answer.json;
    } catch (error) {
      // A manifest too large to read is this address's answer, not a miss to try past.
      if (error instanceof ExtensionError && error.message === TOO_LARGE) {
        throw new ExtensionError('The manifest is not valid: it is too large.');
      }
      last = error;
      continue;
    }
    const parsed = parseManifest(json);
    if (!parsed.ok) throw new ExtensionError(`The manifest is not valid: ${parsed.error}`);
    const problem = addressProblem(parsed.manifest, candidate);
    if (problem !== null) throw new ExtensionError(`The manifest is not valid: ${problem}`);
    const installed = getExtension(parsed.manifest.id);
    return { manifestUrl: candidate, manifest: parsed.manifest, ...(installed ? { installed } : null) };
  }
  throw last instanceof Error && last.message ? last : new ExtensionError('No extension found at this address.');
}

export type InstallEntry = { input: string; candidate?: Candidate; error?: string };

export const useInstallRequest = create<{ entries: InstallEntry[]; loading: boolean }>(() => ({ entries: [], loading: false }));

export const INSTALL_ROUTE = '/extension-install';
export const MAX_INSTALL_ADDRESSES = 10;

let requestCount = 0;

/** Loads the manifests of the addresses and opens the install screen for them. */
export async function requestInstall(addresses: readonly string[], open: () => void = () => router.push(INSTALL_ROUTE)): Promise<void> {
  const inputs = [...new Set(addresses.map((a) => a.trim()).filter((a) => a !== ''))].slice(0, MAX_INSTALL_ADDRESSES);
  if (inputs.length === 0) return;
  const id = ++requestCount;
  useInstallRequest.setState({ entries: inputs.map((input) => ({ input })), loading: true });
  open();
  const entries = await Promise.all(
    inputs.map(async (input): Promise<InstallEntry> => {
      try {
        return { input, candidate: await loadManifest(input) };
      } catch (error) {
        return { input, error: error instanceof Error && error.message ? error.message : 'Cannot load this extension.' };
      }
    }),
  );
  // A later request replaced this one while it loaded.
  if (id === requestCount) useInstallRequest.setState({ entries, loading: false });
}

export function clearInstallRequest(): void {
  requestCount++;
  useInstallRequest.setState({ entries: [], loading: false });
}

const ignore = () => {};

export function install(candidate: Candidate, grants: Grants): InstalledExtension {
  const existing = getExtension(candidate.manifest.id);
  const record: InstalledExtension = {
    manifestUrl: candidate.manifestUrl,
    manifest: candidate.manifest,
    enabled: true,
    grants,
    installedAt: existing?.installedAt ?? Date.now(),
  };
  upsertExtension(record);
  prefill(record).catch(ignore);
  return record;
}

/** Asks the server again whether the signed-in user administers it. */
export async function refreshAdminFact(): Promise<void> {
  const session = getSession();
  if (session === null) return;
  try {
    const user = await getCurrentUser(apiForSession(session).api);
    setAdminFact({ serverId: session.serverId, userId: session.userId, isAdmin: user.Policy?.IsAdministrator === true });
  } catch {
    // The last fact stands.
  }
}

async function libraryNames(): Promise<string[]> {
  const session = getSession();
  if (session === null) return [];
  try {
    const views = await getViews(apiForSession(session).api, session.userId);
    return views.map((v) => (v.Name ?? '').toLowerCase()).filter((n) => n !== '');
  } catch {
    return [];
  }
}

/** Fills in what the client can: the administrator fact, fetched option lists, the matching library. */
export async function prefill(record: InstalledExtension): Promise<void> {
  await refreshAdminFact();
  const id = record.manifest.id;
  const fetched = (record.manifest.contributes.settings ?? []).flatMap((s) => (s.type === 'choice' && s.optionsSource !== undefined ? [{ ...s, optionsSource: s.optionsSource }] : []));
  if (fetched.length === 0) return;
  const libraries = fetched.some((s) => s.matchLibrary) ? await libraryNames() : [];
  await Promise.all(
    fetched.map(async (setting) => {
      try {
        const options = await fetchOptions(record, setting.optionsSource, templateContext(record));
        setOptions(id, setting.key, options);
        if (setting.matchLibrary) {
          const match = options.find((o) => libraries.includes(o.value.toLowerCase()) || libraries.includes(o.label.toLowerCase()));
          if (match) setAuto(id, setting.key, match.value);
        }
      } catch {
        // Left as it was; the next opening of the extension's screen tries again.
      }
    }),
  );
}

/** Loads the manifest again; asks again for new permissions, else takes the new manifest. */
export async function checkForUpdate(id: string, open?: () => void): Promise<void> {
  const record = getExtension(id);
  if (record === undefined) return;
  try {
    const candidate = await loadManifest(record.manifestUrl);
    if (candidate.manifest.id !== id) throw new ExtensionError('The address now serves another extension.');
    if (candidate.manifest.permissions.some((p) => !record.manifest.permissions.includes(p))) {
      await requestInstall([record.manifestUrl], open);
      return;
    }
    const updated = { ...record, manifest: candidate.manifest };
    upsertExtension(updated);
    await prefill(updated);
    const { name, version } = candidate.manifest;
    toast(version === record.manifest.version ? `${name} is up to date` : `${name} updated to ${version}`, { icon: 'checkmark' });
  } catch (error) {
    toast(error instanceof Error && error.message ? error.message : 'The check failed.', { icon: 'exclamationmark.triangle' });
  }
}

// The manifest URLs an accepted invite offered, until the new session takes them.
let inviteOffer: string[] = [];

export function offerInviteExtensions(urls: readonly string[]): void {
  inviteOffer = urls.filter((u) => typeof u === 'string');
}

/** The offer, once. */
export function takeInviteOffer(): string[] {
  const offer = inviteOffer;
  inviteOffer = [];
  return offer;
}

/** Sends the invite's manifest URLs that are not installed yet to the install request. */
export function installFromInvite(urls: readonly unknown[]): Promise<void> {
  const installed = new Set(useExtensions.getState().list.map((r) => r.manifestUrl));
  return requestInstall(urls.filter((u): u is string => typeof u === 'string' && !installed.has(u)));
}

/** The manifest URLs of the enabled extensions, for an invite to carry. */
export function extensionsForInvite(): string[] {
  return useExtensions
    .getState()
    .list.filter((r) => r.enabled)
    .map((r) => r.manifestUrl);
}
