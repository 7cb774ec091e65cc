// Page-level styles that no component can reach: the document background, the text selection,
// the floating tab bar and the Arabic web font.
import { Asset } from 'expo-asset';

const STYLE_ID = 'quillmar-web-styles';

const ARABIC_RANGES = 'U+0600-06FF, U+0750-077F, U+0870-08FF, U+FB50-FDFF, U+FE70-FEFF, U+200C-200F';

const arabicFaces: readonly (readonly [weight: number, module: number])[] = [
  [400, require('@expo-google-fonts/noto-sans-arabic/400Regular/NotoSansArabic_400Regular.ttf')],
  [600, require('@expo-google-fonts/noto-sans-arabic/600SemiBold/NotoSansArabic_600SemiBold.ttf')],
  [700, require('@expo-google-fonts/noto-sans-arabic/700Bold/NotoSansArabic_700Bold.ttf')],
];

function fontUri(module: number): string {
  try {
    return Asset.fromModule(module).uri;
  } catch {
    return '';
  }
}

let faces: string | null = null;
function fontFaces(): string {
  faces ??= arabicFaces
    .map(
      ([weight, module]) =>
        `@font-face { font-family: 'Noto Sans Arabic'; font-style: normal; font-weight: ${weight}; ` +
        `font-display: swap; src: url('${fontUri(module)}') format('truetype'); unicode-range: ${ARABIC_RANGES}; }`,
    )
    .join('\n');
  return faces;
}

export interface WebStyleValues {
  bg: string;
  scheme: string;
  accentSoft: string;
  glass: string;
  separator: string;
  focus: string;
  shadow: string;
  [name: string]: string;
}

const TABLIST = '[role="tablist"][aria-label="Main"]';

export function webStylesText(values: WebStyleValues): string {
  const properties = Object.entries(values)
    .map(([name, value]) => `--qm-${name}: ${value};`)
    .join(' ');
  return `${fontFaces()}
:root { ${properties} }
html, body { background-color: var(--qm-bg); color-scheme: var(--qm-scheme); }
::selection { background-color: var(--qm-accentSoft); }
${TABLIST} {
  top: auto; bottom: max(16px, env(safe-area-inset-bottom)); height: 52px; padding: 6px; border-radius: 999px;
  background-color: var(--qm-glass);
  -webkit-backdrop-filter: blur(24px) saturate(1.6); backdrop-filter: blur(24px) saturate(1.6);
  box-shadow: 0 10px 20px var(--qm-shadow), 0 0 0 0.5px var(--qm-separator);
}
${TABLIST} [role="tab"] { padding: 0 18px; border-radius: 999px; }
${TABLIST} [role="tab"]:focus-visible { outline: 2px solid var(--qm-focus); outline-offset: 2px; }
@media (max-width: 479px) {
  ${TABLIST} { max-width: calc(100vw - 16px); }
  ${TABLIST} [role="tab"] { padding: 0 8px; }
}
`;
}

export function applyWebStyles(values: WebStyleValues, doc: Document | undefined = globalThis.document): void {
  if (doc === undefined) return;
  let element = doc.getElementById(STYLE_ID);
  if (element === null) {
    element = doc.createElement('style');
    element.id = STYLE_ID;
    doc.head.appendChild(element);
  }
  element.textContent = webStylesText(values);
}
