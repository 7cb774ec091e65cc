// The addresses of a Jellyfin server as the client writes them, and the ones it tries for what
// the user typed.

/**
 * The normal form of an http(s) address: lower-case scheme and host, no query or fragment, no
 * trailing "/" and no final "/web" or "/web/index.html" (the path of Jellyfin's own web page).
 */
export function normalizeServerUrl(text: string): string | null {
  const m = /^(https?):\/\/([^/?#]*)([^?#]*)/i.exec(text.trim());
  if (!m) return null;
  const host = m[2];
  if (host === '' || host.startsWith(':') || !/^[A-Za-z0-9.\-[\]:]+$/.test(host)) return null;
  let path = m[3].replace(/\/+$/, '');
  path = path.replace(/\/web(\/index\.html)?$/i, '').replace(/\/+$/, '');
  return `${m[1].toLowerCase()}://${host.toLowerCase()}${path}`;
}

/** The URLs to try, in order, for what the user typed as a server address. */
export function serverUrlCandidates(input: string): string[] {
  const text = input.trim();
  if (text === '' || /\s/.test(text)) return [];
  const scheme = /^([a-z][a-z0-9+.-]*):\/\//i.exec(text);
  let raw: string[];
  if (scheme) {
    const name = scheme[1].toLowerCase();
    if (name !== 'http' && name !== 'https') return [];
    raw = [text];
  } else {
    raw = [`https://${text}`, `http://${text}`];
  }
  const out: string[] = [];
  for (const candidate of raw) {
    const normal = normalizeServerUrl(candidate);
    if (normal !== null && !out.includes(normal)) out.push(normal);
  }
  return out;
}
