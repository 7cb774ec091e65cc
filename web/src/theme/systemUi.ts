// The native root view's background, seen behind screens while they animate. Pages have none;
// their background is the document's, which the theme provider sets.
export function setRootBackground(_color: string): void {}
