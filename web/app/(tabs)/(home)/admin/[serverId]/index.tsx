// The administration home of one saved server.
import { useLocalSearchParams } from 'expo-router';

import { AdminHome } from '@/admin/AdminHome';

export default function Screen() {
  const { serverId } = useLocalSearchParams<{ serverId: string }>();
  return <AdminHome serverId={String(serverId)} />;
}
