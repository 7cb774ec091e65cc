// Manifests and installed records for the extension tests.
import { parseManifest, type Manifest } from '@/extensions/manifest';
import type { InstalledExtension } from '@/extensions/store';

/** The smallest manifest that passes, with `over` laid on top. */
export function rawManifest(over: Record<string, unknown> = {}): Record<string, unknown> {
  return { schemaVersion: 1, id: 'tagger', name: 'Tagger', version: '1.0.0', baseUrl: 'http://127.0.0.1:3000', ...over };
}

export function manifestOf(over: Record<string, unknown> = {}): Manifest {
  const parsed = parseManifest(rawManifest(over));
  if (!parsed.ok) throw new Error(parsed.error);
  return parsed.manifest;
}

export function recordOf(over: Record<string, unknown> = {}, record: Partial<InstalledExtension> = {}): InstalledExtension {
  const manifest = manifestOf(over);
  return {
    manifestUrl: `${manifest.baseUrl}/quillmar-extension.json`,
    manifest,
    enabled: true,
    grants: { itemPath: false, jellyfinToken: false },
    installedAt: 1,
    ...record,
  };
}
