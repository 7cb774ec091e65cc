// One installed extension, opened from the list of extensions.
import { useLocalSearchParams } from 'expo-router';

import { ExtensionScreen } from '@/extensions/ExtensionScreen';

export default function Screen() {
  const { id } = useLocalSearchParams<{ id: string }>();
  return <ExtensionScreen id={typeof id === 'string' ? id : ''} />;
}
