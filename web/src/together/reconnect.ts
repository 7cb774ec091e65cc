// The rules by which a nearby session outlives its links: how often a guest that lost its host
// tries again and for how long, which guest takes over when the host is gone for good, and where
// the group's position stands across the handover. Pure; the nearby service applies them.
import { positionAt, type Anchor } from './drift';
import type { Member } from './protocol';

export const RECONNECT_WINDOW = 120_000;
/** Time after a loss during which the old host may still come back before anyone takes over. */
export const ELECTION_GRACE = 6_000;
export const REJOIN_WINDOW = 600_000;
export const DEMOTE_WATCH_MS = 15_000;
export const REJOIN_LOOK_MS = 6_000;
export const REJOIN_CHECK_MS = 500;

export function retryDelay(attempt: number): number {
  return Math.min(10_000, 500 * 2 ** Math.max(0, Math.floor(attempt)));
}

export function shouldRetry(since: number, now: number): boolean {
  return now - since < RECONNECT_WINDOW;
}

/** The earliest-joined member other than the old host that holds a copy and is here. */
export function electHost(members: readonly Member[], oldHostId: string | null): Member | null {
  let best: Member | null = null;
  const joined = (m: Member) => m.joinedAt ?? Number.MAX_SAFE_INTEGER;
  for (const m of members) {
    if (m.id === oldHostId || m.canHost !== true || m.away === true) continue;
    if (best === null || joined(m) < joined(best) || (joined(m) === joined(best) && m.id < best.id)) best = m;
  }
  return best;
}

export type HostLossDecision = { kind: 'retry' } | { kind: 'wait-for-host' } | { kind: 'become-host' } | { kind: 'follow'; hostId: string };

export function afterHostLoss(input: { selfId: string; oldHostId: string | null; members: readonly Member[]; elapsed: number }): HostLossDecision {
  if (input.elapsed < ELECTION_GRACE) return { kind: 'retry' };
  const elected = electHost(input.members, input.oldHostId);
  if (elected === null) return { kind: 'wait-for-host' };
  return elected.id === input.selfId ? { kind: 'become-host' } : { kind: 'follow', hostId: elected.id };
}

/** The group's anchor as the new host starts from it: the old one carried on to `now`. */
export function handoverAnchor(anchor: Anchor, offset: number, now: number, at: { position?: number } = {}): Anchor {
  return { playing: anchor.playing, rate: anchor.rate, hostTime: now, position: at.position ?? positionAt(anchor, now + offset) };
}

/** Seconds the group's position moves by when the new host's anchor replaces the old one. */
export function handoverJump(oldAnchor: Anchor, offset: number, newAnchor: Anchor, now: number): number {
  return positionAt(newAnchor, now) - positionAt(oldAnchor, now + offset);
}
