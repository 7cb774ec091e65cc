// Where the card that offers a new version is drawn. No version is offered, so it draws nothing.
export function UpdateCardHost() {
  return null;
}
