import { useLocalSearchParams } from 'expo-router';

import { InviteScreen } from '@/invites/InviteScreen';

export default function Screen() {
  const { id } = useLocalSearchParams<{ id: string }>();
  return <InviteScreen serverId={typeof id === 'string' ? id : ''} />;
}
