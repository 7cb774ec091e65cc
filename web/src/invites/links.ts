// Invite links: following incoming links, and the invite code's bridge to extensions. Both are
// filled in by the invites work.
export function useInviteLinks(): void {}

export interface InviteExtensionOperations {
  listOffered(): Promise<unknown[]>;
  installAccepted(extensions: unknown[]): Promise<void>;
}

export function linkInvitesWithExtensions(_operations: InviteExtensionOperations): void {}
