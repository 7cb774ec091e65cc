// Where the add-to-playlist sheet is drawn. Nothing asks for it, so it draws nothing.
export function AddToPlaylistHost() {
  return null;
}
