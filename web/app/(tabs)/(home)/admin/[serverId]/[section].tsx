// One administration section. A known section shows its name on the themed page; an address
// naming no section says that the page does not exist.
import { useLocalSearchParams } from 'expo-router';

import { isAdminSection, sectionLabel } from '@/admin/sections';
import { EmptyState } from '@/ui/EmptyState';
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  const { section } = useLocalSearchParams<{ section: string }>();
  if (!isAdminSection(String(section))) return <EmptyState icon="checkmark.shield" title="This page does not exist" />;
  return <Placeholder title={sectionLabel(String(section))} />;
}
