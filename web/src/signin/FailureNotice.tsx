// Under a sign-in form: the local-network help when it applies, else the failure's text.
import { Text, type StyleProp, type TextStyle } from 'react-native';

import { discoveryBackend } from '@/discovery/backend';
import { LanAccessHelp } from '@/discovery/LanAccessHelp';
import type { LanHelpKind } from '@/discovery/lanHelp';

const openSettings = () => void discoveryBackend.openSettings().catch(() => {});

export function FailureNotice({ help, error, style }: { help: LanHelpKind | null; error: string | null; style: StyleProp<TextStyle> }) {
  if (help !== null) return <LanAccessHelp kind={help} onOpenSettings={openSettings} />;
  if (error === null) return null;
  return (
    <Text role="alert" style={style}>
      {error}
    </Text>
  );
}
