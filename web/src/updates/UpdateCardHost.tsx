// The card that offers a new version; the update screen's work draws it.
export function UpdateCardHost() {
  return null;
}
