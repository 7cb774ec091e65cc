// The viewer of one server log file.
import { useLocalSearchParams } from 'expo-router';

import { AdminLogScreen } from '@/admin/AdminHome';

export default function Screen() {
  const { serverId, name } = useLocalSearchParams<{ serverId: string; name: string }>();
  return <AdminLogScreen serverId={String(serverId)} name={String(name)} />;
}
