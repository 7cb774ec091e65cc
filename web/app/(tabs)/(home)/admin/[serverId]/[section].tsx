// One administration section. An address naming no section says that the page does not exist,
// with a way back.
import { useLocalSearchParams } from 'expo-router';

import { AdminSectionScreen } from '@/admin/AdminHome';
import { isAdminSection } from '@/admin/sections';
import { EmptyState } from '@/ui/EmptyState';
import { leaveScreen } from '@/ui/Placeholder';

export default function Screen() {
  const { serverId, section } = useLocalSearchParams<{ serverId: string; section: string }>();
  const key = String(section);
  if (!isAdminSection(key)) {
    return <EmptyState icon="checkmark.shield" title="This page does not exist" action={{ title: 'Go back', onPress: leaveScreen }} />;
  }
  return <AdminSectionScreen serverId={String(serverId)} section={key} />;
}
