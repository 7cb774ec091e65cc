// One administration section; the section screens come here. An address naming no section
// already has its answer.
import { useLocalSearchParams } from 'expo-router';

import { isAdminSection, sectionLabel } from '@/admin/sections';
import { EmptyState } from '@/ui/EmptyState';
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  const { section } = useLocalSearchParams<{ section: string }>();
  if (!isAdminSection(String(section))) return <EmptyState icon="checkmark.shield" title="This page does not exist" />;
  return <Placeholder title={sectionLabel(String(section))} />;
}
