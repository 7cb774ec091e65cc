// The small mark beside a title that says how an item's download stands.
import { View } from 'react-native';

import { useTheme } from '@/theme/theme';
import { Icon } from '@/ui/Icon';

import { useDownloadStatus } from './downloadStatus';
import type { DownloadStatus } from './labels';
import { ProgressRing } from './ProgressRing';

export function StatusGlyph({ status, size = 16 }: { status: DownloadStatus; size?: number }) {
  const { c } = useTheme();
  switch (status.state) {
    case 'none':
      return null;
    case 'completed':
      return <Icon name="arrow.down.circle.fill" size={size} color={c.success} />;
    case 'failed':
      return <Icon name="exclamationmark.triangle" size={size} color={c.danger} />;
    case 'paused':
      return <Icon name="pause.circle" size={size} color={c.text2} />;
    default:
      return (
        <View style={{ width: size, height: size }}>
          <ProgressRing size={size} progress={status.progress} color={status.state === 'downloading' ? c.accent : c.text3} track={c.separator} />
        </View>
      );
  }
}

export function DownloadGlyph({ id, size = 16 }: { id: string | null | undefined; size?: number }) {
  const status = useDownloadStatus(id);
  return <StatusGlyph status={status} size={size} />;
}
