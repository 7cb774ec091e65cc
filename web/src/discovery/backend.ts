// What the sign-in screens ask of the local-network discovery. The client searches nothing:
// Linux has no local-network permission to ask for, and no VPN check runs, so only the
// Tailscale help can apply.
export type LanAccess = 'granted' | 'denied' | 'unknown';

export interface DiscoveryBackend {
  available: boolean;
  asksLanAccess: boolean;
  vpnActive(): Promise<boolean>;
  lanAccess(timeoutMs: number): Promise<LanAccess>;
  openSettings(): Promise<void>;
}

export const discoveryBackend: DiscoveryBackend = {
  available: false,
  asksLanAccess: false,
  vpnActive: async () => false,
  lanAccess: async () => 'unknown',
  openSettings: async () => {},
};
