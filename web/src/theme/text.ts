import type { TextStyle } from 'react-native';

export type Direction = 'ltr' | 'rtl';

function isRtl(code: number): boolean {
  return (code >= 0x0590 && code <= 0x08ff) || (code >= 0xfb1d && code <= 0xfdff) || (code >= 0xfe70 && code <= 0xfeff);
}

function isLtrLetter(code: number): boolean {
  if ((code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a)) return true;
  // Latin-1 letters, without the multiplication and division signs.
  if (code >= 0xc0 && code <= 0xff) return code !== 0xd7 && code !== 0xf7;
  if (code >= 0x100 && code <= 0x24f) return true; // Latin Extended-A and -B
  if (code >= 0x370 && code <= 0x3ff) return code !== 0x37e && code !== 0x387; // Greek letters
  return code >= 0x400 && code <= 0x4ff; // Cyrillic
}

/** The direction of the first strong character; digits and marks decide nothing. */
export function textDirection(text: string): Direction {
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (isRtl(code)) return 'rtl';
    if (isLtrLetter(code)) return 'ltr';
  }
  return 'ltr';
}

const ARABIC = /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/;

export function hasArabic(text: string): boolean {
  return ARABIC.test(text);
}

/** Arabic needs taller lines than Latin at the same size, or its marks collide. */
export const arabicLineHeightFactor = 1.18;

export function scriptStyle(
  text: string | null | undefined,
  style: Pick<TextStyle, 'lineHeight' | 'textAlign'> = {},
  alignEnd = false,
): TextStyle | undefined {
  if (!text) return undefined;
  const direction = textDirection(text);
  const arabic = hasArabic(text);
  if (direction === 'ltr' && !arabic) return undefined;
  const result: TextStyle = { writingDirection: direction };
  if (style.textAlign !== 'center') result.textAlign = direction === 'rtl' && alignEnd ? 'right' : 'left';
  if (arabic) {
    result.letterSpacing = 0;
    if (style.lineHeight !== undefined) result.lineHeight = Math.round(style.lineHeight * arabicLineHeightFactor);
  }
  return result;
}
