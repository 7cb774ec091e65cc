// A QR code drawn as one picture: black runs of dark modules on a white square with a quiet zone
// of four modules, as scanners expect whatever the page's theme.
// The generator is wanted only where a code shows, so it loads with the first one.
import { useEffect, useMemo, useState } from 'react';
import { View } from 'react-native';
import Svg, { Path, Rect } from 'react-native-svg';

const QUIET = 4;

type MakeQr = typeof import('qrcode-generator');

let generator: MakeQr | null = null;
let loading: Promise<MakeQr> | null = null;

/** The QR generator, loaded on first use. */
export function loadQrGenerator(): Promise<MakeQr> {
  loading ??= import('qrcode-generator').then(
    (m) => (generator = m.default),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** The modules of a value's UTF-8 bytes at error correction M, in the smallest version that holds them. */
export function qrModules(makeQr: MakeQr, value: string): boolean[][] {
  const bytes = new TextEncoder().encode(value);
  // The library's byte mode takes each character's low byte, so the UTF-8 bytes go in one a character.
  const binary = Array.from(bytes, (b) => String.fromCharCode(b)).join('');
  const code = makeQr(0, 'M');
  code.addData(binary, 'Byte');
  code.make();
  const n = code.getModuleCount();
  return Array.from({ length: n }, (_, row) => Array.from({ length: n }, (_, col) => code.isDark(row, col)));
}

/** The dark runs of every row as one path, in module units from the quiet zone's corner. */
export function qrPath(modules: readonly (readonly boolean[])[], unit: number): string {
  let d = '';
  modules.forEach((row, y) => {
    for (let x = 0; x < row.length; ) {
      if (!row[x]) {
        x += 1;
        continue;
      }
      let end = x;
      while (end < row.length && row[end]) end += 1;
      d += `M${(x + QUIET) * unit} ${(y + QUIET) * unit}h${(end - x) * unit}v${unit}h${-(end - x) * unit}z`;
      x = end;
    }
  });
  return d;
}

export function QrCode(props: { value: string; size: number; label: string; cornerRadius?: number }) {
  const [makeQr, setMakeQr] = useState<MakeQr | null>(() => generator);
  useEffect(() => {
    if (makeQr !== null) return;
    let live = true;
    loadQrGenerator().then(
      (make) => live && setMakeQr(() => make),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [makeQr]);
  // Until the generator is here the code's place is kept, so nothing moves when it is drawn.
  if (makeQr === null) return <View style={{ width: props.size, height: props.size }} />;
  return <QrPicture makeQr={makeQr} {...props} />;
}

function QrPicture({ makeQr, value, size, label, cornerRadius = 0 }: { makeQr: MakeQr; value: string; size: number; label: string; cornerRadius?: number }) {
  const modules = useMemo(() => qrModules(makeQr, value), [makeQr, value]);
  const unit = Math.max(1, Math.floor(size / (modules.length + 2 * QUIET)));
  const side = unit * (modules.length + 2 * QUIET);
  return (
    <Svg width={side} height={side} viewBox={`0 0 ${side} ${side}`} role="img" accessibilityLabel={label} aria-label={label}>
      <Rect x={0} y={0} width={side} height={side} rx={cornerRadius} ry={cornerRadius} fill="#FFFFFF" />
      <Path d={qrPath(modules, unit)} fill="#000000" />
    </Svg>
  );
}
