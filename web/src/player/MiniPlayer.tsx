// The floating mini player and the page-wide player keys; the players' work draws them.
export function useMiniPlayerVisible(): boolean {
  return false;
}

export function MiniPlayer() {
  return null;
}

export function GlobalPlayerKeys() {
  return null;
}
