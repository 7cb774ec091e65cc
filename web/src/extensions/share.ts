// Links the user sends to an extension: the first web address in a text, and the share targets
// of enabled extensions that take links of its site.
import type { ShareTargetDecl } from './manifest';
import { useExtensions, type InstalledExtension } from './store';

/** The first http or https address in a text, without the punctuation that usually follows one. */
export function findLink(text: string): string | null {
  const found = /https?:\/\/[^\s<>"']+/i.exec(text);
  if (found === null) return null;
  const trimmed = found[0].replace(/[),.;!?]+$/, '');
  try {
    return new URL(trimmed).href;
  } catch {
    return null;
  }
}

export function matchesHosts(url: string, hosts: readonly string[] | undefined): boolean {
  let host: string;
  try {
    const parsed = new URL(url);
    if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return false;
    host = parsed.hostname.toLowerCase();
  } catch {
    return false;
  }
  if (hosts === undefined || hosts.length === 0) return true;
  return hosts.some((raw) => {
    const pattern = raw.trim().toLowerCase().replace(/^\*\./, '');
    return pattern !== '' && (host === pattern || host.endsWith(`.${pattern}`));
  });
}

export interface ShareMatch {
  record: InstalledExtension;
  target: ShareTargetDecl;
}

export const takesLinks = (list: readonly InstalledExtension[]) => list.some((r) => r.enabled && (r.manifest.contributes.shareTargets ?? []).length > 0);

export function shareTargetsFor(text: string, list: readonly InstalledExtension[] = useExtensions.getState().list): { link: string | null; targets: ShareMatch[] } {
  const link = findLink(text);
  if (link === null) return { link, targets: [] };
  const targets = list
    .filter((r) => r.enabled)
    .flatMap((record) => (record.manifest.contributes.shareTargets ?? []).filter((t) => matchesHosts(link, t.hosts)).map((target) => ({ record, target })));
  return { link, targets };
}
