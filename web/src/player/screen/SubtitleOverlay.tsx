// Subtitles the page draws itself, over the picture, each cue on its own line.
import { Text, View } from 'react-native';

import { usePlayerStore } from '@/playback/usePlayerStore';
import { cuesAt } from '@/playback/cues';

export function SubtitleOverlay({ bottomOffset }: { bottomOffset: number }) {
  const lines = usePlayerStore((s) => (s.cues && s.cues.length > 0 ? cuesAt(s.cues, s.position).join('\n') : ''));
  if (lines === '') return null;
  return (
    <View
      pointerEvents="none"
      aria-live="polite"
      testID="subtitles"
      style={{ position: 'absolute', left: 24, right: 24, bottom: bottomOffset, alignItems: 'center' }}
    >
      {lines.split('\n').map((line, i) => (
        <Text
          key={i}
          style={{ color: '#FFFFFF', fontSize: 22, lineHeight: 30, textAlign: 'center', backgroundColor: 'rgba(0,0,0,0.55)', paddingHorizontal: 8, borderRadius: 4, marginTop: 2 }}
        >
          {line}
        </Text>
      ))}
    </View>
  );
}
