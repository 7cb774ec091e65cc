// Joining a server with an invite: find an address where the invite's own server answers, sign
// in there with the one-time password, and later set the person's own password. The one-time
// password goes only to an address that answered with the invite's server id.
import type { AuthenticationResult } from '@jellyfin/sdk/lib/generated-client/models';

import type { ServerAddress } from '@/accounts/addresses';
import { pickAddress, probeSystemInfo, type PickOptions, type Probe } from '@/accounts/connection';
import { authenticateByName, findServer } from '@/api/calls';
import { describeError, getApi } from '@/api/client';
import { savedAddresses, type Invite } from './codec';
import { changeOwnPassword } from './server';

export const MIN_PASSWORD_LENGTH = 8;

export type Reach = { state: 'ok'; url: string } | { state: 'wrong-server' } | { state: 'unreachable' };

export async function reachInvite(invite: Invite, probe: Probe = probeSystemInfo, options: PickOptions = {}): Promise<Reach> {
  const addresses: ServerAddress[] = savedAddresses(invite);
  const pick = await pickAddress(addresses, invite.serverId, probe, options);
  if (pick.address !== null) return { state: 'ok', url: pick.address.url };
  const elsewhere = Object.values(pick.results).some((r) => !r.ok && r.reason === 'wrong-server');
  return elsewhere ? { state: 'wrong-server' } : { state: 'unreachable' };
}

export interface Joined {
  url: string;
  version: string | null;
  result: AuthenticationResult;
}

export type JoinOutcome = { step: 'password'; joined: Joined } | { step: 'unreachable' } | { step: 'failed'; text: string };

export interface JoinPorts {
  reach(invite: Invite): Promise<Reach>;
  version(url: string): Promise<string | null>;
  signIn(url: string, userName: string, password: string): Promise<AuthenticationResult>;
}

export const joinPorts: JoinPorts = {
  reach: (invite) => reachInvite(invite),
  version: async (url) => (await findServer(url)).info.Version ?? null,
  signIn: (url, userName, password) => authenticateByName(getApi(url), userName, password),
};

export const wrongServerText = (serverName: string) =>
  `A different server answers at the address of ${serverName}. Quillmar did not send the invite there. Ask for a new invite.`;
export const usedInviteText = (inviter: string) =>
  `This invite does not work any more. It was used or cancelled. Ask ${inviter.trim() === '' ? 'the person who invited you' : inviter.trim()} for a new invite.`;
export const NO_SESSION_TEXT = 'The server did not return a session.';

/** Reaches the invite's server and signs in with the one-time password. */
export async function joinWith(invite: Invite, ports: JoinPorts = joinPorts): Promise<JoinOutcome> {
  const reach = await ports.reach(invite);
  if (reach.state === 'unreachable') return { step: 'unreachable' };
  if (reach.state === 'wrong-server') return { step: 'failed', text: wrongServerText(invite.serverName) };
  const version = await ports.version(reach.url).catch(() => null);
  try {
    const result = await ports.signIn(reach.url, invite.userName, invite.password);
    if (!result.AccessToken || !result.User?.Id) return { step: 'failed', text: NO_SESSION_TEXT };
    return { step: 'password', joined: { url: reach.url, version, result } };
  } catch (error) {
    const info = describeError(error);
    if (info.kind === 'auth') return { step: 'failed', text: usedInviteText(invite.inviter) };
    return { step: 'failed', text: `${info.title}. ${info.message}` };
  }
}

/** Why the two new passwords cannot be saved, or null. */
export function passwordProblem(first: string, second: string): string | null {
  if ([...first].length < MIN_PASSWORD_LENGTH) return 'Use 8 or more characters.';
  if (first !== second) return 'The two passwords are not the same.';
  return null;
}

/** Replaces the one-time password with the person's own, with the new session's token. */
export async function setOwnPassword(joined: Joined, oneTime: string, next: string): Promise<void> {
  const token = joined.result.AccessToken!;
  await changeOwnPassword(getApi(joined.url, token), joined.result.User!.Id!, oneTime, next);
}

export const tunnelName = (tunnel: 'tailscale' | 'vpn') => (tunnel === 'tailscale' ? 'Tailscale' : 'VPN');

export function unreachableAdvice(tunnel: 'tailscale' | 'vpn' | null): string {
  if (tunnel === 'tailscale') return 'Connect to its Tailscale';
  if (tunnel === 'vpn') return 'Connect to its VPN';
  return 'Connect to its Tailscale or VPN, or check your internet connection,';
}
