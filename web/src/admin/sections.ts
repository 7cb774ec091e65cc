export const ADMIN_SECTIONS = [
  { key: 'dashboard', label: 'Dashboard', icon: 'square.grid.2x2' },
  { key: 'sessions', label: 'Now playing', icon: 'play.rectangle' },
  { key: 'users', label: 'Users', icon: 'person.2' },
  { key: 'libraries', label: 'Libraries', icon: 'square.stack' },
  { key: 'tasks', label: 'Scheduled tasks', icon: 'calendar.badge.clock' },
  { key: 'activity', label: 'Activity', icon: 'clock.arrow.circlepath' },
  { key: 'devices', label: 'Devices', icon: 'iphone' },
  { key: 'logs', label: 'Logs', icon: 'doc.text' },
] as const;

export type AdminSectionKey = (typeof ADMIN_SECTIONS)[number]['key'];

export function isAdminSection(key: string): key is AdminSectionKey {
  return ADMIN_SECTIONS.some((s) => s.key === key);
}

export function sectionLabel(key: string): string {
  return ADMIN_SECTIONS.find((s) => s.key === key)?.label ?? 'Admin';
}
