// The audio queue a previous page left behind. The client has no audio player, so there is
// nothing to restore.
export async function restoreAudioQueue(): Promise<void> {}
