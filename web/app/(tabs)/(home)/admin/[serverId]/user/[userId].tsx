// The administration screen of one user of a server.
import { useLocalSearchParams } from 'expo-router';

import { AdminUserScreen } from '@/admin/AdminHome';

export default function Screen() {
  const { serverId, userId } = useLocalSearchParams<{ serverId: string; userId: string }>();
  return <AdminUserScreen serverId={String(serverId)} userId={String(userId)} />;
}
