// An extension's page in a sandboxed frame.
import { useLocalSearchParams } from 'expo-router';

import { PanelScreen } from '@/extensions/PanelScreen';

export default function Screen() {
  const { ext, panel } = useLocalSearchParams<{ ext?: string; panel?: string }>();
  return <PanelScreen ext={typeof ext === 'string' ? ext : ''} panel={typeof panel === 'string' ? panel : ''} />;
}
