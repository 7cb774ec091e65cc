const HEX6 = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/;

export function withAlpha(color: string, alpha: number): string {
  const m = HEX6.exec(color);
  if (m === null) return color;
  return `rgba(${parseInt(m[1], 16)}, ${parseInt(m[2], 16)}, ${parseInt(m[3], 16)}, ${alpha})`;
}

/** Stops of a gradient that fades content into the background. */
export function fadeTo(bg: string): [string, string, string] {
  return [withAlpha(bg, 0), withAlpha(bg, 0), bg];
}
