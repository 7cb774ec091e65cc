// Handing an invite on: the system's share sheet where there is one, else the clipboard.

interface ShareNavigator {
  share?: (data: { text?: string; title?: string }) => Promise<void>;
  clipboard?: { writeText?: (text: string) => Promise<void> };
}

const nav = (): ShareNavigator | undefined => (typeof navigator === 'undefined' ? undefined : (navigator as ShareNavigator));

/** The clipboard's own call, or the page's copy command on a hidden field where it has none. */
export async function copyText(text: string): Promise<boolean> {
  try {
    const write = nav()?.clipboard?.writeText;
    if (typeof write === 'function') {
      await write.call(nav()!.clipboard, text);
      return true;
    }
  } catch {
    // Refused: the copy command below may still be allowed.
  }
  if (typeof document === 'undefined' || typeof document.execCommand !== 'function') return false;
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.position = 'fixed';
  field.style.opacity = '0';
  document.body.appendChild(field);
  try {
    field.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    field.remove();
  }
}

export function canCopy(): boolean {
  return typeof nav()?.clipboard?.writeText === 'function' || (typeof document !== 'undefined' && typeof document.execCommand === 'function');
}

export type ShareResult = 'shared' | 'dismissed' | 'copied' | 'failed';

export async function shareInvite(text: string, title: string): Promise<ShareResult> {
  const share = nav()?.share;
  if (typeof share === 'function') {
    try {
      await share.call(nav(), { text, title });
      return 'shared';
    } catch (error) {
      if ((error as { name?: unknown } | null)?.name === 'AbortError') return 'dismissed';
    }
  }
  return (await copyText(text)) ? 'copied' : 'failed';
}
