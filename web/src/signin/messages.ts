// The texts the sign-in screens show for a failure, chosen from the failure and where the page
// runs.
import { describeError } from '@/api/client';
import { blockedByMixedContent, MIXED_CONTENT_TEXT } from '@/accounts/addresses';

/** The server-address screen's text after `findServer` failed (help, when it applies, shows instead). */
export function addressFailureText(error: unknown, typed: string, pageHttps: boolean): string {
  const info = describeError(error);
  if (pageHttps && info.kind === 'offline' && !/^https:\/\//i.test(typed.trim())) return `${info.title}. ${MIXED_CONTENT_TEXT}`;
  if (info.kind === 'unknown') return info.message;
  return `${info.title}. ${info.message}`;
}

/** An http address typed on an https page can never be reached from it; nothing is asked. */
export const blockedAtOnce = (typed: string, pageHttps: boolean) => blockedByMixedContent(typed.trim(), pageHttps);

export function signInFailureText(error: unknown): string {
  const info = describeError(error);
  if (info.kind === 'auth') return 'Wrong username or password.';
  return `${info.title}. ${info.message}`;
}

export const quickConnectStoppedText = (error: unknown) => `Quick Connect stopped. ${describeError(error).message}`;

/** The code as a screen reader reads it: one character at a time. */
export const spokenCode = (code: string) => `Code ${[...code].join(' ')}`;
