// The page of one saved server, opened from the settings.
import { useLocalSearchParams } from 'expo-router';

import { ServerScreen } from '@/accounts/ServerScreen';

export default function Screen() {
  const { id } = useLocalSearchParams<{ id: string }>();
  return <ServerScreen id={typeof id === 'string' ? id : ''} />;
}
