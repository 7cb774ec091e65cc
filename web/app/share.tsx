// Sending a link to an extension that takes links of its site.
import { useLocalSearchParams } from 'expo-router';

import { ShareScreen } from '@/extensions/ShareScreen';

export default function Screen() {
  const { url, text } = useLocalSearchParams<{ url?: string; text?: string }>();
  const initial = typeof url === 'string' ? url : typeof text === 'string' ? text : '';
  return <ShareScreen initial={initial} />;
}
