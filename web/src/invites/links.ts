// Invite links: following incoming links, and the invite code's bridge to extensions. Neither
// does anything: no link is followed and no extension travels with an invite.
export function useInviteLinks(): void {}

export interface InviteExtensionOperations {
  listOffered(): Promise<unknown[]>;
  installAccepted(extensions: unknown[]): Promise<void>;
}

export function linkInvitesWithExtensions(_operations: InviteExtensionOperations): void {}
