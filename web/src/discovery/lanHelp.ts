// Help for an address on the home network that cannot be reached, and the one retry such an
// address gets: the first request after a network change often fails while the system settles.
import { describeError } from '@/api/client';
import { classifyAddress, isTenNet } from '@/accounts/addresses';
import { discoveryBackend } from './backend';

export type LanHelpKind = 'lan-access' | 'lan-access-vpn' | 'vpn' | 'tailscale';

export const LAN_RETRY_MS = 1500;
const LAN_ACCESS_AFTER_FAILURE_MS = 1500;

export const isNetworkFailure = (error: unknown) => describeError(error).kind === 'offline';
export const isPrivateAddress = (address: string) => classifyAddress(address) === 'lan';
export const lanHelpApplies = (address: string, error: unknown) => isPrivateAddress(address) && isNetworkFailure(error);

export function lanHelpFor(address: string, error: unknown, asksLanAccess: boolean, vpnActive: boolean): LanHelpKind | null {
  if (!isNetworkFailure(error)) return null;
  const cls = classifyAddress(address);
  if (cls === 'tailscale') return 'tailscale';
  if (cls !== 'lan') return null;
  const viaVpn = vpnActive && isTenNet(address);
  if (asksLanAccess) return viaVpn ? 'lan-access-vpn' : 'lan-access';
  return viaVpn ? 'vpn' : null;
}

export async function lanHelpAfterFailure(address: string, error: unknown): Promise<LanHelpKind | null> {
  if (lanHelpFor(address, error, true, true) === null) return null;
  const vpn = await discoveryBackend.vpnActive().catch(() => false);
  const kind = lanHelpFor(address, error, discoveryBackend.asksLanAccess, vpn);
  if (kind !== 'lan-access' && kind !== 'lan-access-vpn') return kind;
  const access = await discoveryBackend.lanAccess(LAN_ACCESS_AFTER_FAILURE_MS).catch(() => 'unknown' as const);
  if (access !== 'granted') return kind;
  return kind === 'lan-access-vpn' ? 'vpn' : null;
}

export interface LanRetryOptions {
  signal?: AbortSignal;
  sleep?: (ms: number) => Promise<void>;
  delayMs?: number;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function withLanRetry<T>(address: string, request: () => Promise<T>, options: LanRetryOptions = {}): Promise<T> {
  try {
    return await request();
  } catch (error) {
    if (options.signal?.aborted || !lanHelpApplies(address, error)) throw error;
    await (options.sleep ?? wait)(options.delayMs ?? LAN_RETRY_MS);
    if (options.signal?.aborted) throw error;
    return request();
  }
}
