// The audio player restores its saved queue here once it exists.
export async function restoreAudioQueue(): Promise<void> {}
