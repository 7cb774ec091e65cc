// The optional "/config.json" a deployment may place beside a browser-hosted copy of the page.
// In the desktop window that path answers with the page itself, which is not JSON, so the
// configuration there is always empty.

export interface RuntimeConfig {
  defaultServerUrl?: string;
}

export function parseRuntimeConfig(value: unknown): RuntimeConfig {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  const url = (value as { defaultServerUrl?: unknown }).defaultServerUrl;
  if (typeof url !== 'string') return {};
  const trimmed = url.trim();
  return trimmed === '' ? {} : { defaultServerUrl: trimmed };
}

let pending: Promise<RuntimeConfig> | null = null;

async function fetchRuntimeConfig(): Promise<RuntimeConfig> {
  try {
    const response = await fetch('/config.json', { cache: 'no-store' });
    if (!response.ok) return {};
    return parseRuntimeConfig(await response.json());
  } catch {
    return {};
  }
}

/** Fetched once per page load; every caller shares the first answer. */
export function loadRuntimeConfig(): Promise<RuntimeConfig> {
  pending ??= fetchRuntimeConfig();
  return pending;
}
