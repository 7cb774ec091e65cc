// Every key the client keeps in `storage`, in one place, so that two features can never pick
// the same name by accident. Keys marked "secure" are secrets: they go through the accounts
// code's `secureStore`, which keeps them in the desktop keyring or, failing that, here with
// "secure." in front of them.

export const keys = {
  accounts: 'accounts',
  sessionActive: 'session.active',
  /** secure */
  token: (serverId: string, userId: string) => `token.${serverId}.${userId}`,
  deviceId: 'device.id',
  serverLastUrl: 'server.lastUrl',
  libraryFilters: 'library.filters',
  musicLibrary: 'music.library',
  musicTab: (libraryId: string) => `music.tab.${libraryId}`,
  musicOptions: (libraryId: string, tab: string) => `music.options.${libraryId}.${tab}`,
  searchRecent: 'search.recent',
  playlistsRecent: 'playlists.recent',
  audioQueue: 'audio.queue.v1',
  audioPosition: 'audio.position.v1',
  audioLongFormRate: 'audio.longFormRate',
  audioPositions: 'audio.positions',
  downloadsRecords: 'downloads.records',
  /** A list of downloads that could not be read, kept for whoever can still mend it; ".2", ".3" … after it. */
  downloadsRecordsUnreadable: 'downloads.records.unreadable',
  downloadsOutbox: 'downloads.outbox',
  togetherSession: 'together.session.v1',
  extensions: 'extensions.v1',
  /** secure */
  extensionSecret: (extensionId: string, settingKey: string) => `ext.${extensionId}.${settingKey}`,
  extensionTasks: 'extensions.tasks.v1',
  invitesSent: 'invites.sent',
  /** secure */
  invitePending: 'invite.pending',
  settingsAppearance: 'settings.appearance',
  settingsPlayback: 'settings.playback.v1',
  discoveryLanPrimer: 'discovery.lanPrimer',
} as const;

/** Kept directly in local storage, without a prefix. */
export const UPDATE_LATER_KEY = 'qm:update-later';
/** Kept in session storage, so it lasts exactly one browser session. */
export const TV_PREVIEW_KEY = 'quillmar:tvPreview';
