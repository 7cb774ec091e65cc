// The floating mini player and the page-wide player keys. Nothing plays, so neither draws
// anything.
export function useMiniPlayerVisible(): boolean {
  return false;
}

export function MiniPlayer() {
  return null;
}

export function GlobalPlayerKeys() {
  return null;
}
