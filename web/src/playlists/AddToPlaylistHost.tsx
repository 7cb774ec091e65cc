// The add-to-playlist sheet; the playlists work draws it.
export function AddToPlaylistHost() {
  return null;
}
