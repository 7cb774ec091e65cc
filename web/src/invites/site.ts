// Where invite links point. The invite page's address is a setting of the build: the desktop
// program is made with it (like its update feed) and hands it to the page at start; a page
// outside the program, or a program that hands over something unusable, uses the maker's own.
import { shellInviteSite } from '@/desktop';

export const INVITE_SCHEME = 'quillmar://join';
export const DEFAULT_INVITE_SITE = 'https://quillmar.app/join';

/** An https address ending in "/join", without query or fragment; anything else is no invite page. */
export function usableInviteSite(value: string | null | undefined): string | null {
  if (typeof value !== 'string') return null;
  return /^https:\/\/[A-Za-z0-9.-]+(?::\d{1,5})?(?:\/[A-Za-z0-9._~%!$&'()*+,;=:@-]+)*\/join$/.test(value) ? value : null;
}

/** The invite web page that invite links point at; the payload follows its "#". */
export const INVITE_SITE: string = usableInviteSite(shellInviteSite) ?? DEFAULT_INVITE_SITE;
