// A circular progress mark: a track circle and an arc drawn as two rotated half-circle borders,
// so it needs no vector drawing.
import { View } from 'react-native';

export interface ProgressRingProps {
  size: number;
  width?: number;
  progress: number;
  color: string;
  track: string;
}

/** The rotations of the two half-circle borders for a progress p (clamped to 0…1), in degrees. */
export function ringRotations(progress: number): [number, number] {
  const p = Math.min(1, Math.max(0, Number.isFinite(progress) ? progress : 0));
  return [180 * Math.min(1, 2 * p) - 135, 180 * Math.max(0, 2 * p - 1) - 135];
}

export function ProgressRing({ size, width = 2, progress, color, track }: ProgressRingProps) {
  const [first, second] = ringRotations(progress);
  const p = Math.min(1, Math.max(0, progress));
  const half = (rotation: number, visible: boolean) => (
    <View style={{ position: 'absolute', width: size, height: size, overflow: 'hidden' }}>
      {visible && (
        <View
          style={{
            width: size,
            height: size,
            borderRadius: size / 2,
            borderWidth: width,
            borderColor: 'transparent',
            borderTopColor: color,
            borderRightColor: color,
            transform: [{ rotate: `${rotation}deg` }],
          }}
        />
      )}
    </View>
  );
  return (
    <View
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(p * 100)}
      style={{ width: size, height: size }}
    >
      <View style={{ position: 'absolute', width: size, height: size, borderRadius: size / 2, borderWidth: width, borderColor: track }} />
      {half(first, p > 0)}
      {half(second, p > 0.5)}
    </View>
  );
}
